// A fake internet gateway for UPnP tests: an SSDP responder on
// 239.255.255.250:1900 and a small HTTP/SOAP server with the WANIPConnection
// actions the kit uses. AddPortMapping answers from a script of error codes
// (718 conflicts first, then success); mappings can be removed or handed to
// another host behind the kit's back. As on a real gateway, a conflict (718)
// always comes from another host holding the port: an add of a port another
// host holds is answered 718, and a scripted 718 hands the port to another
// host first.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace igd_test {

struct mapping {
    std::string internal_client;
    std::string internal_port;
    std::string lease;
};

// Where a port another host took leads.
inline const mapping kAnotherHost{"127.0.0.9", "8080", "0"};

class fake_igd {
public:
    // bind_ip: where the HTTP server listens and SSDP joins ("127.0.0.1").
    explicit fake_igd(std::string bind_ip, std::string external_ip = "203.0.113.5");
    ~fake_igd();

    // Error codes for the next AddPortMapping calls (0 = success), in order.
    void script_add(std::vector<int> codes);
    // Error codes for the next GetSpecificPortMappingEntry calls, in order (0 =
    // answer from the mappings).
    void script_lookup(std::vector<int> codes);
    // Every GetSpecificPortMappingEntry past the script fails with this code
    // (0: answered from the mappings): a gateway that takes mappings and never
    // returns them.
    void refuse_lookups(int code);
    // Every DeletePortMapping fails with this code (0: deletes): with refused
    // look-ups, a gateway that keeps every mapping it took.
    void refuse_deletes(int code);
    // Error codes for the next DeletePortMapping calls, in order (0 = deletes);
    // past the script, refuse_deletes holds.
    void script_delete(std::vector<int> codes);
    // Runs for each SOAP request once its answer is decided and before it is
    // sent, with the gateway's lock held: the action, the external port it
    // named, the error code of the answer (0 = success) and the mappings,
    // which it may change (another host taking a port at an exact point).
    // Set before the kit starts.
    using request_hook = std::function<void(const std::string& action, const std::string& external_port, int code,
                                            std::map<std::string, mapping>& maps)>;
    void after_each_request(request_hook hook);
    // Every SOAP answer leaves this long after its request came (0: at once):
    // a gateway slow to answer, or one that stopped answering.
    void answer_delay(std::chrono::milliseconds delay);
    // Whether M-SEARCH requests are answered (at first they are): a gateway
    // that vanished from discovery.
    void answer_searches(bool on);
    // Whether requests for the device description are answered (at first
    // they are; else the connection is closed): a gateway found by the search
    // that the client then cannot take for one.
    void answer_descriptions(bool on);
    size_t searches() const;       // M-SEARCH requests so far
    size_t descriptions() const;   // device description requests so far
    size_t lookups() const;        // GetSpecificPortMappingEntry requests so far
    size_t soap_requests() const;  // SOAP requests of any action so far
    // A gateway that keeps only permanent mappings: an AddPortMapping with a
    // lease other than 0 is answered 725 (OnlyPermanentLeasesSupported).
    void permanent_leases_only(bool on);
    std::vector<std::string> add_leases() const;  // lease asked for by each AddPortMapping
    std::map<std::string, mapping> mappings() const;  // by external port
    std::vector<std::string> add_attempts() const;    // external ports asked for
    std::vector<std::string> deleted() const;  // external ports of the deletes not refused
    void remove_mapping(const std::string& external_port);
    // Another host's mapping takes the external port over.
    void replace_mapping(const std::string& external_port, mapping m);
    bool wait_until(const std::function<bool(const fake_igd&)>& pred, std::chrono::milliseconds limit) const;

    struct impl;

private:
    std::unique_ptr<impl> p_;
};

}  // namespace igd_test
