// Hashes for footage handed over as evidence: around any conversion (the
// re-encoding, the copy, the share export) the source's SHA-256 is taken
// first and goes into the output's own metadata (its full path and hash as
// the "source" and "source_sha256" tags), and once the output is finished
// its SHA-256 and the source's go into NAME.EXT.sha256 beside it, in the
// format `sha256sum -c` checks:
//
//   <output hash>  NAME.EXT
//   <source hash>  /full/path/of/the/source.mpg
//
// The output is named without its folder, so `cd OUTDIR && sha256sum -c
// NAME.EXT.sha256` checks it wherever the folder is moved (the source line
// then fails unless the source is still at its path). Failing to hash either
// file or to write the sidecar fails the conversion: a hash asked for is
// never silently missing. Nothing is written beside the source.
//
// Speed: SHA-256 runs at about 1.7 GB/s here (OpenSSL with the processor's
// SHA instructions); a copy of a recording takes about as much processor
// time per byte as hashing it twice, so hashing source and output one after
// the other around a copy would make it some 1.5 times as long. Into our AVI
// (the re-encoding and the copy) and the copy's MP4 and MKV the source is
// therefore hashed on a second thread while the conversion runs: the
// output's tag gets a stand-in of the hash's length ("pending-" and random
// digits), which is replaced in the file by the source's hash once that is
// known (these files keep the text as it is, with no checksum over it: the
// copy's MKV is written without CRC-32 elements). A run that dies before
// that leaves "pending-..." in the tag and no sidecar: nothing claims a
// hash. Other outputs (the share export's MP4) get the source's hash before
// the conversion starts.
//
// The output's own hash: a copy into AVI or MKV is hashed while it is
// written (output_follower.h, against a run of the same copy that stores
// nothing), so the copy and its hash end nearly together; a copy into AVI,
// which ends waiting for its disk, then runs a little below the hashes'
// priority, as they are the longer path. The copy's MP4 (its index is moved in front at the end, which moves
// every byte) is hashed as soon as it is complete, while it is being made
// durable. Anything else, or a copy whose file came out other than planned,
// is read back once finished, from the page cache.
//
// Threading: blocks the calling thread; control's flags are polled between
// reads, so a stop ends a long hash quickly.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "converter/job/conversion_job.h"
#include "converter/job/conversion_settings.h"

namespace vidorra {

// A conversion with its source, target, progress and control already bound:
// it gets the settings the hashing adds the tags to.
using SettingsRunner = std::function<ConversionResult(const ConversionSettings& settings)>;

// Lower-case hex of bytes (a digest).
std::string HexText(const unsigned char* bytes, size_t size);

// Lower-case hex SHA-256 of a file's bytes. Empty on failure, with *error
// "<path>: <why>", or when control asks to stop (*stopped set).
std::string FileSha256(const std::string& path, const JobControl* control, std::string* error, bool* stopped);

// The SHA-256 of the regular file open as fd for reading and writing (path
// names it in *error), after every occurrence of placeholder in it is
// replaced by value (as long), in the file and in what is hashed; stop is
// polled.
std::string OpenFileSha256Replacing(int fd, const std::string& path, const std::function<bool()>& stop,
                                    const std::string& placeholder, const std::string& value, std::string* error,
                                    bool* stopped);

// The text of NAME.EXT.sha256 (see above). Names with a newline or a
// backslash are escaped as sha256sum escapes them.
std::string HashFileText(const std::string& outputHash, const std::string& outputName,
                         const std::string& sourceHash, const std::string& sourcePath);

// Runs run with settings, and with settings.output.hash also hashes as
// described above and fills the job's outputSha256, sourceSha256 and
// hashFile. Without it, run(settings) alone.
ConversionResult WithEvidenceHash(const std::string& source, const std::string& target,
                                  const ConversionSettings& settings, JobControl* control, const SettingsRunner& run);

}  // namespace vidorra
