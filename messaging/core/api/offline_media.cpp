// Media transfers in builds without the network layer: nothing can carry them.
#include "messaging/media_commands.h"

namespace Corvane {

void sendFile(const std::string&, int, int, std::string, ImageListener* listener) { listener->OnComplete(30001, ""); }
void downloadMediaFile(const std::string&, int, int, const std::string&, ImageListener* listener) {
    listener->OnComplete(30001, "");
}
void stopMediaTransfers() {}

}  // namespace Corvane
