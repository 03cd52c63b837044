// Writes MP4 and MKV files through libavformat's muxers: video already coded
// elsewhere (the recording's own pictures, or an encoder's), sound from an
// encoder or as 16-bit PCM, each packet with its own times, tags in the
// file's metadata, and for MP4 the index in front of the data (faststart),
// so that a browser or a phone can start before the whole file is there.
//
// The caller owns the file's name and fate (OutputClaim): Finish completes
// the file; a muxer destroyed without Finish closes what it wrote, and the
// caller removes it.
//
// Threading: one muxer belongs to one thread; no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converter/avi/output_file.h"
#include "converter/job/output_choice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vidorra {

struct AvVideoStream {
    AVCodecID codec = AV_CODEC_ID_NONE;  // AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264
    int width = 0;
    int height = 0;
    // The decoder's configuration: the VOS/VOL of MPEG-4 Part 2, the
    // parameter sets of H.264 (Annex B start codes or avcC).
    std::vector<uint8_t> extradata;
    AVRational sampleAspect{0, 1};  // 0/1: not said (square)
    AVRational timeBase{1, 1000};   // of the times handed to Write
    AVRational frameRate{0, 1};     // nominal; 0/1 when unknown
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
};

class AvMuxer {
public:
    AvMuxer() = default;
    ~AvMuxer();
    AvMuxer(const AvMuxer&) = delete;
    AvMuxer& operator=(const AvMuxer&) = delete;

    // Begins a file of the container (MP4 or MKV) at path; streams and tags
    // follow before Start. False with *error when libavformat has no muxer.
    bool Create(Container container, const std::string& path, std::string* error);
    // Adds a stream; its index, or -1 (with a debug line) on failure.
    int AddVideo(const AvVideoStream& video);
    // A stream whose parameters come from an opened encoder; times in
    // timeBase.
    int AddEncodedAudio(const AVCodecContext* encoder, AVRational timeBase);
    // 16-bit little-endian interleaved PCM (MKV); times in samples.
    int AddPcmAudio(int sampleRate, int channels);
    // A tag of the file. MP4 keeps only the names its muxer knows (title,
    // comment, description, date, copyright, ...): any other goes into the
    // comment as a line "name=value". A comment given twice keeps both lines.
    void SetTag(const std::string& name, const std::string& value);
    // A muxer option for Start ("movflags" "+faststart" is set for MP4,
    // "write_crc32" "0" for MKV).
    void SetOption(const std::string& name, const std::string& value);

    // Before Start: every write is told to trace (see OutputTrace); null for
    // none.
    void SetTrace(OutputTrace* trace) { m_trace = trace; }
    // Before Start: nothing is stored, the file is only laid out for the
    // trace (an MP4 with its index moved in front cannot be: it reads its
    // file back).
    void SetPlanOnly() { m_planOnly = true; }

    // Opens the file and writes the header. False with *error.
    bool Start(std::string* error);
    // One packet of a stream, times in the time base the stream was added
    // with (dts may be AV_NOPTS_VALUE for streams without reordering).
    // False when the write failed (a full disk and the like).
    bool Write(int stream, const uint8_t* data, size_t size, int64_t pts, int64_t dts, int64_t duration, bool key);
    // An encoder's packet, times in that stream's time base (the packet is
    // taken and left blank).
    bool Write(int stream, AVPacket* packet);
    // Writes the trailer (MP4: moves the index in front) and closes the file.
    bool Finish(std::string* error);

    // The reason libavformat gave for the last failure.
    const std::string& LastError() const { return m_lastError; }

private:
    bool Fail(const char* what, int code, std::string* error = nullptr);
    void Close();
    // Our own byte writer under the muxer, for a trace or a plan.
    bool OpenOwnOutput(std::string* error);
    int WriteBytes(const uint8_t* data, int size);
    int64_t SeekBytes(int64_t offset, int whence);

    struct ContextFree {
        void operator()(AVFormatContext* context) const;
    };
    std::unique_ptr<AVFormatContext, ContextFree> m_context;
    Container m_container = Container::Mp4;
    std::string m_path;
    std::vector<AVRational> m_timeBases;  // as the caller gives times, per stream
    std::vector<std::pair<std::string, std::string>> m_options;
    AVPacket* m_packet = nullptr;
    bool m_started = false;
    bool m_finished = false;
    std::string m_lastError;

    OutputTrace* m_trace = nullptr;
    bool m_planOnly = false;
    bool m_ownOutput = false;  // m_context->pb is ours
    int m_fd = -1;
    int64_t m_ioPosition = 0;
    int64_t m_ioEnd = 0;  // how far the file was written
};

}  // namespace vidorra
