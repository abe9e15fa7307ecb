// Voice contents and the AMR-NB conversions behind them.
#pragma once

#include "qx/message_content.h"

namespace qx {

// PCM or CAF recordings to the AMR storage format ("#!AMR\n" and frames),
// and AMR (or AMR inside a 3GPP file) to an 8 kHz 16-bit mono WAVE file.
// Stateless: each conversion owns its codec state.
class QXAMRDataConverter {
public:
    static QXAMRDataConverter& sharedAMRDataConverter();

    // WAVE bytes; the input unchanged when its first frame is unreadable;
    // none for empty input or input that holds no AMR.
    OptData decodeAMRToWAVE(const OptData& data) const;
    // AMR in the configured mode; none for absent input, no samples or an
    // unsupported layout (channels other than 1-2, bits other than 8/16).
    OptData encodeWAVEToAMR(const OptData& data, int channel, int nBitsPerSample) const;
    OptData encodeWAVEToAMR(const OptData& data, int channel, int nBitsPerSample, int mode) const;

    // Frame length (header byte included) of a frame type, 0 for types
    // other than the eight speech modes.
    static int frameLength(int frameType);
};

class QXVoiceMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXVoiceMessage, "QX:VcMsg", MessagePersistent_COUNTED)
public:
    static std::shared_ptr<QXVoiceMessage> messageWithAudio(OptData audio, std::int64_t duration);

    // The audio; for a received content the WAVE decoded on first use (the
    // Base64 text is dropped after that one attempt).
    OptData wavAudioData() const;
    void setWavAudioData(OptData audio);
    std::int64_t duration() const;
    void setDuration(std::int64_t duration);
    OptString extra() const;
    void setExtra(OptString extra);
    OptString amrBase64Content() const;
    void setAmrBase64Content(OptString text);

    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

private:
    mutable OptData wavAudioData_;
    std::int64_t duration_ = 0;
    OptString extra_;
    mutable OptString amrBase64Content_;
};

}  // namespace qx
