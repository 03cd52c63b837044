// Reads AVI files back with independent readers: ffprobe and ffmpeg, and
// GStreamer's AVI demuxer.
#pragma once

#include <map>
#include <string>

// key=value facts of the first stream of a kind ("v" or "a"), counted by
// decoding (nb_read_frames). Empty when ffprobe fails.
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& kind);

// What a plain `ffmpeg -i FILE -f null -` prints at warning level (empty when
// the file decodes cleanly); with seekSeconds >= 0, decodes one second from
// there instead.
std::string DecodeErrors(const std::string& path, double seekSeconds = -1.0);

struct GstRead {
    int pictures = 0;    // video buffers that reached the sink
    std::string errors;  // error and warning lines, and a failed exit
};
// Demuxes the file with gst-launch-1.0 (filesrc ! avidemux ! fakesink).
GstRead ReadWithGstreamer(const std::string& path);

// Pictures in an MP4 that ffmpeg transcodes the file into with its default
// settings (the fastest x264 preset, which does not change the timing);
// -1 when the transcode fails.
int PicturesAfterMp4Transcode(const std::string& path, const std::string& mp4);

// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string& command);
