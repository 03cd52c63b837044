/*
 * Wraps libavformat's output for MP4 and MKV. Create makes the format context and notes the
 * container's options, the Add methods declare streams, Start opens the output and writes the
 * header, Write interleaves packets, and Finish writes the trailer and closes; Add must come
 * before Start and Write after it. With a trace or a plan, Start installs its own byte writer:
 * WriteBytes and SeekBytes track a position and an end in m_ioPosition and m_ioEnd and write with
 * pwrite unless planning. The writer tells the trace which bytes extend the file and which patch
 * earlier ones. Every failure goes through Fail, which keeps its text in m_lastError.
 */
#include "converter/export/av_muxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "converter/export/av_error_text.h"
#include "platform/debug_output.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace vidorra {

void AvMuxer::ContextFree::operator()(AVFormatContext* context) const { avformat_free_context(context); }

AvMuxer::~AvMuxer() {
    // Close comes first because the byte writer may still hold buffered bytes and the descriptor;
    // m_context is freed after this body.
    Close();
    av_packet_free(&m_packet);
}

void AvMuxer::Close() {
    if (m_ownOutput) {
        if (m_context && m_context->pb != nullptr) {
            // Pushes buffered bytes through WriteBytes while the descriptor is still open.
            avio_flush(m_context->pb);
            // Freeing the context does not free its buffer, so the buffer is freed here first.
            av_freep(&m_context->pb->buffer);
            avio_context_free(&m_context->pb);
        }
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_ownOutput = false;
        return;
    }
    // Formats flagged AVFMT_NOFILE never had a byte writer opened, so only other formats are
    // closed here.
    if (m_context && m_context->pb != nullptr && !(m_context->oformat->flags & AVFMT_NOFILE)) {
        avio_closep(&m_context->pb);
    }
}

bool AvMuxer::OpenOwnOutput(std::string* error) {
    if (!m_planOnly) {
        // O_TRUNC empties a file already there; O_NOFOLLOW refuses a symbolic link as the path's
        // last part.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0) return Fail("cannot open the output", AVERROR(errno), error);
    }
    constexpr int kBufferBytes = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    // Write-only (flag 1), with this object as opaque and no read callback; the lambdas route
    // writes and seeks to the members.
    AVIOContext* io = buffer == nullptr ? nullptr
                                        : avio_alloc_context(
                                              buffer, kBufferBytes, 1, this, nullptr,
                                              [](void* self, uint8_t* data, int size) {
                                                  return static_cast<AvMuxer*>(self)->WriteBytes(data, size);
                                              },
                                              [](void* self, int64_t offset, int whence) {
                                                  return static_cast<AvMuxer*>(self)->SeekBytes(offset, whence);
                                              });
    if (io == nullptr) {
        av_free(buffer);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return Fail("no memory for the output", AVERROR(ENOMEM), error);
    }
    // Seekable, so a muxer may go back to patch sizes and indices, which WriteBytes then reports
    // as patches.
    io->seekable = AVIO_SEEKABLE_NORMAL;
    // A plan stores nothing: its large writes need not be copied through the
    // buffer first. (A real file keeps the buffer: written through, the many
    // small writes of a muxer would each be a system call.)
    io->direct = m_planOnly ? 1 : 0;
    m_context->pb = io;
    m_ownOutput = true;
    // A plan creates no file, so it tells no Opened.
    if (m_trace != nullptr && !m_planOnly) m_trace->Opened(m_path);
    return true;
}

int AvMuxer::WriteBytes(const uint8_t* data, int size) {
    // Writes at the tracked position with pwrite, so a seek needs no system call.
    const int64_t at = m_ioPosition;
    for (int done = 0; !m_planOnly && done < size;) {
        const ssize_t n = ::pwrite(m_fd, data + done, static_cast<size_t>(size - done), at + done);
        // An interrupted call is tried again, and a short write continues with the rest.
        if (n < 0 && errno == EINTR) continue;
        // A write that stores nothing without an error counts as a full disk.
        if (n <= 0) return AVERROR(n < 0 ? errno : ENOSPC);
        done += static_cast<int>(n);
    }
    // A plan moves the position as if it had written, so its layout matches the real file's.
    m_ioPosition += size;
    // Bytes over what was written before are a patch; the rest moves the end.
    if (m_trace != nullptr && at < m_ioEnd) {
        // Only the part below the old end is a patch: with an end of 100, 30 bytes at 90 patch 10
        // bytes, and the end is then told as 120.
        m_trace->Patched(static_cast<uint64_t>(at), data, static_cast<size_t>(std::min<int64_t>(size, m_ioEnd - at)));
    }
    if (m_ioPosition > m_ioEnd) {
        m_ioEnd = m_ioPosition;
        if (m_trace != nullptr) m_trace->Appended(static_cast<uint64_t>(m_ioEnd));
    }
    return size;
}

int64_t AvMuxer::SeekBytes(int64_t offset, int whence) {
    // AVSEEK_FORCE is masked off, so a forced seek falls into the same cases.
    switch (whence & ~AVSEEK_FORCE) {
        // The size query answers with the end written so far.
        case AVSEEK_SIZE: return m_ioEnd;
        case SEEK_SET: m_ioPosition = offset; break;
        case SEEK_CUR: m_ioPosition += offset; break;
        case SEEK_END: m_ioPosition = m_ioEnd + offset; break;
        default: return AVERROR(EINVAL);
    }
    return m_ioPosition;
}

bool AvMuxer::Fail(const char* what, int code, std::string* error) {
    // Each failure replaces m_lastError and is logged; error gets a copy when one is given. The
    // result is always false, so callers can return it.
    m_lastError = std::string(what) + ": " + AvErrorText(code);
    qor::DebugOutput("[MUX]%s\n", m_lastError.c_str());
    if (error != nullptr) *error = m_lastError;
    return false;
}

bool AvMuxer::Create(Container container, const std::string& path, std::string* error) {
    m_container = container;
    m_path = path;
    const char* name = container == Container::Mkv ? "matroska" : "mp4";
    AVFormatContext* context = nullptr;
    // "file:" keeps a name with a colon from being taken for a protocol, here
    // and when the MP4 muxer reopens the file to move its index in front.
    const int made = avformat_alloc_output_context2(&context, nullptr, name, ("file:" + path).c_str());
    if (made < 0 || context == nullptr) return Fail("no muxer for the container", made, error);
    m_context.reset(context);
    // One packet, reused by the raw Write for every copy.
    m_packet = av_packet_alloc();
    if (m_packet == nullptr) return Fail("no packet", AVERROR(ENOMEM), error);
    if (container == Container::Mp4) {
        // The index in front, so playing can start before the whole file is there.
        m_options.emplace_back("movflags", "+faststart");
    } else {
        // No CRC-32 elements: checking them is optional for readers, and
        // computing them cost most of an MKV copy's processor time. Without
        // them the tags' text may also be patched in place once known.
        m_options.emplace_back("write_crc32", "0");
        // No random segment id and no dates: the same input gives the same
        // bytes every time, so a second copy of a clip has the same hash, and
        // a run with nothing stored lays out the real file exactly.
        context->flags |= AVFMT_FLAG_BITEXACT;
    }
    return true;
}

int AvMuxer::AddVideo(const AvVideoStream& video) {
    if (!m_context || m_started) return -1;
    AVStream* stream = avformat_new_stream(m_context.get(), nullptr);
    if (stream == nullptr) return -1;
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = video.codec;
    parameters->width = video.width;
    parameters->height = video.height;
    parameters->format = video.pixelFormat;
    parameters->sample_aspect_ratio = video.sampleAspect;
    stream->sample_aspect_ratio = video.sampleAspect;
    if (!video.extradata.empty()) {
        parameters->extradata =
            static_cast<uint8_t*>(av_mallocz(video.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (parameters->extradata == nullptr) return -1;
        std::memcpy(parameters->extradata, video.extradata.data(), video.extradata.size());
        parameters->extradata_size = static_cast<int>(video.extradata.size());
    }
    stream->time_base = video.timeBase;
    if (video.frameRate.num > 0) {
        stream->avg_frame_rate = video.frameRate;
        stream->r_frame_rate = video.frameRate;
    }
    // The caller's time base, kept per stream: the header may change the stream's own, and Write
    // rescales from this one.
    m_timeBases.push_back(video.timeBase);
    return stream->index;
}

int AvMuxer::AddEncodedAudio(const AVCodecContext* encoder, AVRational timeBase) {
    if (!m_context || m_started || encoder == nullptr) return -1;
    AVStream* stream = avformat_new_stream(m_context.get(), nullptr);
    // Copies codec, rate, layout and extradata from the opened encoder.
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) return -1;
    stream->time_base = timeBase;
    m_timeBases.push_back(timeBase);
    return stream->index;
}

int AvMuxer::AddPcmAudio(int sampleRate, int channels) {
    if (!m_context || m_started || sampleRate <= 0 || channels <= 0) return -1;
    AVStream* stream = avformat_new_stream(m_context.get(), nullptr);
    if (stream == nullptr) return -1;
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_PCM_S16LE;
    parameters->sample_rate = sampleRate;
    av_channel_layout_default(&parameters->ch_layout, channels);
    parameters->bits_per_coded_sample = 16;
    // 16-bit samples, 2 bytes per channel; 8000 Hz mono gives 128000 bit/s.
    parameters->block_align = 2 * channels;
    parameters->bit_rate = int64_t{16} * sampleRate * channels;
    stream->time_base = AVRational{1, sampleRate};
    m_timeBases.push_back(stream->time_base);
    return stream->index;
}

void AvMuxer::SetTag(const std::string& name, const std::string& value) {
    if (!m_context) return;
    // The MP4 muxer writes only the tags it has an atom for and drops the
    // rest; those go into the comment as lines of their own.
    static const char* const kMp4Tags[] = {"title",     "artist",      "album_artist", "composer", "album",
                                           "date",      "comment",     "genre",        "copyright", "grouping",
                                           "lyrics",    "description", "synopsis",     "show",      "network",
                                           "keywords",  "episode_id"};
    // In MKV every tag is known and kept under its own name.
    bool known = m_container != Container::Mp4;
    for (const char* tag : kMp4Tags) known = known || name == tag;
    if (known && name != "comment") {
        av_dict_set(&m_context->metadata, name.c_str(), value.c_str(), 0);
        return;
    }
    // A comment tag is its value alone; any other becomes a line name=value, so a tag source with
    // value X gives source=X.
    std::string comment = name == "comment" ? value : name + "=" + value;
    if (const AVDictionaryEntry* before = av_dict_get(m_context->metadata, "comment", nullptr, 0)) {
        // Lines accumulate in call order, each after a newline.
        comment = std::string(before->value) + "\n" + comment;
    }
    av_dict_set(&m_context->metadata, "comment", comment.c_str(), 0);
}

// Options take effect at Start, after those Create added.
void AvMuxer::SetOption(const std::string& name, const std::string& value) { m_options.emplace_back(name, value); }

bool AvMuxer::Start(std::string* error) {
    if (!m_context) return Fail("no file begun", AVERROR(EINVAL), error);
    // A trace or a plan must see every byte, so the muxer writes through WriteBytes instead of
    // libavformat's own file.
    if (m_trace != nullptr || m_planOnly) {
        if (!OpenOwnOutput(error)) return false;
    } else if (const int opened = avio_open(&m_context->pb, m_context->url, AVIO_FLAG_WRITE); opened < 0) {
        return Fail("cannot open the output", opened, error);
    }
    AVDictionary* options = nullptr;
    // Options the muxer does not take stay in the dictionary, which is freed whether or not the
    // header was written.
    for (const auto& [name, value] : m_options) av_dict_set(&options, name.c_str(), value.c_str(), 0);
    const int written = avformat_write_header(m_context.get(), &options);
    av_dict_free(&options);
    if (written < 0) return Fail("cannot write the header", written, error);
    m_started = true;
    return true;
}

bool AvMuxer::Write(int stream, const uint8_t* data, size_t size, int64_t pts, int64_t dts, int64_t duration,
                    bool key) {
    // Refused before Start, or for a stream index that was never added.
    if (!m_started || stream < 0 || stream >= static_cast<int>(m_timeBases.size())) return false;
    av_packet_unref(m_packet);
    if (av_new_packet(m_packet, static_cast<int>(size)) < 0) return Fail("no memory for a packet", AVERROR(ENOMEM));
    if (size > 0) std::memcpy(m_packet->data, data, size);
    // Times are in the time base the stream was added with; the packet Write rescales them.
    m_packet->pts = pts;
    m_packet->dts = dts;
    m_packet->duration = duration;
    if (key) m_packet->flags |= AV_PKT_FLAG_KEY;
    m_packet->stream_index = stream;
    return Write(stream, m_packet);
}

bool AvMuxer::Write(int stream, AVPacket* packet) {
    if (!m_started || stream < 0 || stream >= static_cast<int>(m_timeBases.size())) return false;
    packet->stream_index = stream;
    // The header may have given the stream another time base, while packets arrive in the one
    // given when the stream was added.
    av_packet_rescale_ts(packet, m_timeBases[static_cast<size_t>(stream)], m_context->streams[stream]->time_base);
    // Interleaving may hold a packet back and write it later, in time order with the other stream.
    const int written = av_interleaved_write_frame(m_context.get(), packet);
    if (written < 0) return Fail("writing a packet failed", written);
    // A full disk shows in the byte writer, not always in the result above.
    if (m_context->pb->error < 0) return Fail("writing the output failed", m_context->pb->error);
    return true;
}

bool AvMuxer::Finish(std::string* error) {
    if (!m_started) return Fail("nothing written", AVERROR(EINVAL), error);
    // A second call succeeds without writing again.
    if (m_finished) return true;
    m_finished = true;
    const int trailer = av_write_trailer(m_context.get());
    // The first byte-writer error is kept over any later one.
    int pending = m_context->pb->error;
    int closed = 0;
    if (m_ownOutput) {
        avio_flush(m_context->pb);
        // The flush's error is kept only if none was pending.
        if (pending == 0) pending = m_context->pb->error;
        const int fd = m_fd;
        // Cleared before Close, which would otherwise close the descriptor again and lose close's
        // result.
        m_fd = -1;
        if (fd >= 0 && ::close(fd) != 0) closed = AVERROR(errno);
        Close();
    } else {
        closed = avio_closep(&m_context->pb);
    }
    // The first failure in order is reported: trailer, then write, then close.
    if (trailer < 0) return Fail("cannot finish the file", trailer, error);
    if (pending < 0) return Fail("writing the output failed", pending, error);
    if (closed < 0) return Fail("closing the output failed", closed, error);
    return true;
}

}  // namespace vidorra
