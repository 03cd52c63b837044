/*
 * Turns export choices into what a conversion writes. Combined lays a list line's choices over the
 * command line's. RequestProblem rejects choices that cannot go together, and DecideOutput runs
 * that check first. It then picks the container from --format, the output's file name or the
 * default, and the route from --share, --copy or the container, using NamesFile to decide whether
 * the output's extension counts.
 */
#include "converter/app/export_request.h"

#include "converter/job/output_format.h"
#include "platform/file.h"

namespace vidorra {

namespace {

// True when the batch takes the output as the file to write rather than a
// directory to write into (the rules of ResolveBatchTarget).
bool NamesFile(std::string output) {
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    // Trailing slashes are dropped first, keeping a lone '/', so 'out/' is checked as 'out'; an
    // existing directory never names a file, and any other existing path does.
    if (qor::IsDirectory(output)) return false;
    if (qor::PathExists(output)) return true;
    // A path that does not exist names a file only when its last part has a dot: 'clips/a.mp4'
    // does, 'clips.d/new' does not.
    const size_t slash = output.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(output)
                                                             : std::string_view(output).substr(slash + 1);
    return last.find('.') != std::string_view::npos;
}

}  // namespace

ExportRequest Combined(const ExportRequest& base, const ExportRequest& line) {
    ExportRequest result = base;
    result.copy = base.copy || line.copy;
    result.share = base.share || line.share;
    result.hash = base.hash || line.hash;
    if (line.format) result.format = line.format;
    if (line.fromMs != kNoClipTime) result.fromMs = line.fromMs;
    if (line.toMs != kNoClipTime) result.toMs = line.toMs;
    return result;
}

std::string RequestProblem(const ExportRequest& request) {
    if (request.copy && request.share) return "--copy and --share exclude each other (--share re-encodes the video)";
    if (request.share && request.format && *request.format != Container::Mp4) {
        return "--format " + std::string(ExtensionOf(*request.format).substr(1)) + ": --share writes MP4";
    }
    // A missing --from counts as 0, so --to 0 alone is already a problem.
    if (request.toMs != kNoClipTime && request.toMs <= (request.fromMs == kNoClipTime ? 0 : request.fromMs)) {
        return "--to " + ClipTimeText(request.toMs) + " is not after --from " +
               ClipTimeText(request.fromMs == kNoClipTime ? 0 : request.fromMs);
    }
    return "";
}

OutputDecision DecideOutput(const ExportRequest& request, const std::optional<std::string>& output) {
    OutputDecision decision;
    decision.problem = RequestProblem(request);
    if (!decision.problem.empty()) return decision;

    OutputChoice& choice = decision.choice;
    choice.fromMs = request.fromMs;
    choice.toMs = request.toMs;
    choice.hash = request.hash;
    choice.container = request.share ? Container::Mp4 : Container::Avi;
    if (request.format) {
        choice.container = *request.format;
    } else if (output && NamesFile(*output)) {
        std::string extension;
        if (const std::optional<Container> named = ContainerOfName(*output, &extension)) {
            choice.container = *named;
        } else if (!extension.empty()) {
            decision.problem = *output + ": Vidorra writes .avi, .mp4 or .mkv files";
            return decision;
        }
    }
    // --share is checked after the container is settled, so an output 'clip.mkv' with --share is
    // refused. Without --share, an MP4 or MKV goes the copy route, and AVI keeps OutputChoice's
    // own route unless --copy is given.
    if (request.share) {
        if (choice.container != Container::Mp4) {
            decision.problem = (output ? *output + ": " : std::string()) + "--share writes MP4";
            return decision;
        }
        choice.route = VideoRoute::Share;
    } else if (request.copy || choice.container != Container::Avi) {
        choice.route = VideoRoute::Copy;
    }
    return decision;
}

}  // namespace vidorra
