// Callers that use one player from several threads at once: two threads
// writing into one stream player, and callbacks that try to close, release
// or reopen the player they run for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "api_test_support.h"
#include "recording_generator.h"

namespace qor::apitest {
namespace {

// Reads the whole file into memory; an unreadable path gives an empty vector, because the stream
// iterator starts at its end.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shared by every case and test in this file, so each case resets it before it starts. It is
// atomic because the callbacks that add to it run on the player's threads.
std::atomic<int> picturesSeen{0};

void CountPicture(uint32_t, const VideoDecodeFrameInfo*) { picturesSeen.fetch_add(1); }

// One group of pictures: a key picture and the pictures up to the next, as
// whole frames, so that any order of groups decodes.
struct Group {
    size_t offset = 0, length = 0;
    int pictures = 0;
};

// A frame of type 0 opens a new group at its position, and frames of types 0 and 1 count as that
// group's pictures. Frames before the first type 0 belong to no group. Each group runs up to the
// next group's offset, and the last one runs to the end of the file. With 200 frames and a key
// every 10 this gives 20 groups of 10 pictures each.
std::vector<Group> GroupsOf(const recgen::Recording& info, size_t fileSize) {
    std::vector<Group> groups;
    for (const recgen::FrameRecord& f : info.frames) {
        if (f.type == 0) groups.push_back({size_t(f.position), 0, 0});
        if (!groups.empty() && (f.type == 0 || f.type == 1)) ++groups.back().pictures;
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        const size_t end = i + 1 < groups.size() ? groups[i + 1].offset : fileSize;
        groups[i].length = end - groups[i].offset;
    }
    return groups;
}

// Both writers send all 20 groups at once. Every group that a write takes whole must come out as
// pictures, so the pictures the callback counts must equal the pictures that were taken.
TEST(StreamWriters, TwoThreadsOnOnePlayerTakeTurnsAndEveryTakenPictureArrives) {
    TempDir dir("two_writers");
    recgen::Options options;
    options.frameCount = 200;
    options.keyInterval = 10;
    options.audio = false;
    recgen::Recording info;
    std::string error;
    const std::string path = dir / "rec.mpg";
    ASSERT_TRUE(recgen::WriteRecording(options, path, &info, &error)) << error;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    const std::vector<Group> groups = GroupsOf(info, bytes.size());
    ASSERT_EQ(groups.size(), 20u);

    struct Case {
        const char* name;
        // Passed as the fifth argument of StreamWriteToBuf.
        int32_t waitLimit;  // 0: wait for the turn; else refused after that many ms
    } cases[] = {{"waiting writers", 0}, {"writers with a 1 ms limit", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picturesSeen = 0;
        PlayerGuard player;
        ASSERT_TRUE(player.Valid());
        QORPLAYER_RegisterVideoDecodeCallBack(player.Id(), CountPicture, 0);
        ASSERT_EQ(QORPLAYER_StreamOpen(player.Id(), bytes.data(), 1024, 0), 1);
        QORPLAYER_DisableSynchronize(player.Id());
        QORPLAYER_StreamEnableDataDriven(player.Id(), 1);
        // Each writer sends every group, in pieces of a whole group, so that
        // unserialised writes would interleave inside the shared buffer.
        std::atomic<int> takenPictures{0}, takenWrites{0}, refusedWrites{0};
        auto writer = [&] {
            for (const Group& g : groups) {
                const int32_t length = int32_t(g.length);
                const int32_t got =
                    QORPLAYER_StreamWriteToBuf(player.Id(), bytes.data() + g.offset, length, 0, c.waitLimit, 0);
                // A write counts as taken only when the whole group length comes back; then that
                // group's pictures are expected at the callback.
                if (got == length) {
                    takenPictures += g.pictures;
                    ++takenWrites;
                } else {
                    // Any other return must be 0. A partial count would mean that part of a group
                    // entered the buffer and could mix with the other writer's bytes.
                    EXPECT_EQ(got, 0) << "a write is taken whole or not at all";
                    ++refusedWrites;
                }
            }
        };
        std::thread first(writer), second(writer);
        first.join();
        second.join();
        // A last write without limit cuts whatever a refused wait left held.
        const Group& last = groups.front();
        ASSERT_EQ(QORPLAYER_StreamWriteToBuf(player.Id(), bytes.data() + last.offset, int32_t(last.length), 0, 0, 0),
                  int32_t(last.length));
        takenPictures += last.pictures;
        // Only writers that wait for their turn are never refused; with a 1 ms limit, refusals are
        // allowed.
        if (c.waitLimit == 0) {
            EXPECT_EQ(refusedWrites.load(), 0);
        }
        // The two writers make 40 writes in all. More than 20 taken shows that both writers got
        // turns, even when the 1 ms limit refused some writes.
        EXPECT_GT(takenWrites.load(), int(groups.size()));
        // The pictures still queued must drain before the counts are compared, or picturesSeen
        // would come up short.
        ASSERT_TRUE(WaitFor([&] { return QORPLAYER_StreamGetPendingFrames(player.Id()) == 0; }, 60000));
        EXPECT_EQ(picturesSeen.load(), takenPictures.load());
    }
}

// While true, HoldPicture keeps each callback from returning, so the player stops taking pictures
// out of its queue.
std::atomic<bool> holdPictures{false};

// A consumer that stops taking pictures while asked to, so that the queue
// fills and writers wait.
void HoldPicture(uint32_t, const VideoDecodeFrameInfo*) {
    // The 10-second cap bounds each held callback, so a flag that is never cleared cannot block
    // the player forever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (holdPictures.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(StreamWriters, ReleaseEndsAWriterWaitingForRoomAndOneWaitingForItsTurn) {
    TempDir dir("release_writers");
    recgen::Options options;
    options.frameCount = 300;
    options.audio = false;
    std::string error;
    const std::string path = dir / "rec.mpg";
    ASSERT_TRUE(recgen::WriteRecording(options, path, nullptr, &error)) << error;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Set before the player exists, so even the first picture is held.
    holdPictures = true;
    const int32_t player = QORPLAYER_CreatePlayer(0, 0);
    ASSERT_GE(player, 0);
    const uint32_t id = uint32_t(player);
    QORPLAYER_RegisterVideoDecodeCallBack(id, HoldPicture, 0);
    ASSERT_EQ(QORPLAYER_StreamOpen(id, bytes.data(), 1024, 0), 1);
    QORPLAYER_StreamEnableDataDriven(id, 1);
    std::atomic<int> finished{0};
    // No wait limit: only the release can end these writers.
    auto writer = [&] {
        // The writers start at 1024 because StreamOpen already received those bytes. A short
        // return, as after release, ends the loop.
        for (size_t at = 1024; at < bytes.size();) {
            const int32_t length = int32_t(std::min<size_t>(8192, bytes.size() - at));
            if (QORPLAYER_StreamWriteToBuf(id, bytes.data() + at, length, 0, 0, 0) != length) break;
            at += size_t(length);
        }
        finished.fetch_add(1);
    };
    std::thread first(writer), second(writer);
    // The queue fills while the callback holds the pictures back.
    EXPECT_TRUE(WaitFor([&] { return QORPLAYER_StreamGetBufferedFrames(id) > 0; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(finished.load(), 0);
    // Clears the hold 300 ms into the release, so the held callback can return while ReleasePlayer
    // runs.
    std::thread letGo([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holdPictures = false;
    });
    QORPLAYER_ReleasePlayer(id);
    first.join();
    second.join();
    letGo.join();
    // Both writers returned, which only the release could cause, since their writes have no wait
    // limit.
    EXPECT_EQ(finished.load(), 2);
    // After release, a write on the same id takes nothing.
    EXPECT_EQ(QORPLAYER_StreamWriteToBuf(id, bytes.data() + 1024, 16, 0, 0, 0), 0);
}

// What a callback tries on its own player, and what came of it.
enum class Call { Release, Close, OpenFile, OpenStream };
// The callbacks receive only the player id and the frame, so the call to make and its outcome
// travel through these globals.
std::atomic<Call> callToMake{Call::Release};
std::atomic<bool> callMade{false};
std::atomic<int32_t> callResult{-1};
std::string openPath;
std::vector<uint8_t> streamHeader;

// Only the first callback that runs makes the call. The result is stored before callMade is set,
// so a test that sees callMade true reads the final result. ReleasePlayer returns nothing, so 0 is
// recorded for it.
void MakeCall(uint32_t uPlayerId) {
    if (callMade.load()) return;
    int32_t result = -1;
    switch (callToMake.load()) {
        case Call::Release: QORPLAYER_ReleasePlayer(uPlayerId); result = 0; break;
        case Call::Close: result = QORPLAYER_FileClose(uPlayerId); break;
        case Call::OpenFile: result = QORPLAYER_FileOpen(uPlayerId, openPath.c_str(), 0); break;
        case Call::OpenStream: result = QORPLAYER_StreamOpen(uPlayerId, streamHeader.data(), 1024, 0); break;
    }
    callResult = result;
    callMade = true;
}

void CallFromPicture(uint32_t uPlayerId, const VideoDecodeFrameInfo*) {
    // The count rises even on calls after the first, which lets the test see that pictures keep
    // coming after the refused call.
    picturesSeen.fetch_add(1);
    MakeCall(uPlayerId);
}

void CallFromSound(uint32_t uPlayerId, const AudioDecodeFrameInfo*) { MakeCall(uPlayerId); }

TEST(CallbackCalls, ThoseThatWouldWaitForTheCallbackItselfAreRefusedAndThePlayerGoesOn) {
    TempDir dir("callback_calls");
    recgen::Options options;
    options.frameCount = 250;
    std::string error;
    openPath = dir / "rec.mpg";
    ASSERT_TRUE(recgen::WriteRecording(options, openPath, nullptr, &error)) << error;
    const std::vector<uint8_t> bytes = ReadBytes(openPath);
    // The first 1024 bytes serve both as the header for stream-mode players and as the header for
    // the StreamOpen made from inside a callback.
    streamHeader.assign(bytes.begin(), bytes.begin() + 1024);

    struct Case {
        const char* name;
        Call call;
        bool fromSound;
        bool streamMode;
        const char* function;
    } cases[] = {
        {"release from the picture callback", Call::Release, false, false, "QORPLAYER_ReleasePlayer"},
        {"close from the picture callback", Call::Close, false, false, "QORPLAYER_FileClose"},
        {"file open from the picture callback", Call::OpenFile, false, false, "QORPLAYER_FileOpen"},
        {"stream open from the picture callback", Call::OpenStream, false, false, "QORPLAYER_StreamOpen"},
        {"release from the sound callback", Call::Release, true, false, "QORPLAYER_ReleasePlayer"},
        {"release from a stream player's picture callback", Call::Release, false, true, "QORPLAYER_ReleasePlayer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callToMake = c.call;
        callMade = false;
        callResult = -1;
        picturesSeen = 0;
        LineCapture lines;
        const int32_t player = QORPLAYER_CreatePlayer(0, 0);
        ASSERT_GE(player, 0);
        const uint32_t id = uint32_t(player);
        // In the sound cases the picture callback only counts, so MakeCall runs from the sound
        // callback alone.
        QORPLAYER_RegisterVideoDecodeCallBack(id, c.fromSound ? CountPicture : CallFromPicture, 0);
        if (c.fromSound) QORPLAYER_RegisterAudioDecodeCallBack(id, CallFromSound, 1000, 0);
        std::thread feeder;
        if (c.streamMode) {
            ASSERT_EQ(QORPLAYER_StreamOpen(id, bytes.data(), 1024, 0), 1);
            // Feeds the rest of the file in 64 KiB pieces. It stops at the first short write,
            // which happens once the player is released.
            feeder = std::thread([&] {
                for (size_t at = 1024; at < bytes.size();) {
                    const int32_t length = int32_t(std::min<size_t>(65536, bytes.size() - at));
                    if (QORPLAYER_StreamWriteToBuf(id, bytes.data() + at, length, 0, 0, 0) != length) break;
                    at += size_t(length);
                }
            });
        } else {
            ASSERT_EQ(QORPLAYER_FileOpen(id, openPath.c_str(), 0), 1);
            ASSERT_EQ(QORPLAYER_Play(id), 1);
        }
        // The refused call must return at all; a call that waited for the callback it runs in
        // would never set callMade.
        ASSERT_TRUE(WaitFor([] { return callMade.load(); }, 10000)) << "the call from the callback never returned";
        // Each refused call is expected to report 0, and a log line names the function and the
        // player.
        EXPECT_EQ(callResult.load(), 0);
        EXPECT_TRUE(lines.Has(std::string("[QOR]") + c.function + "() called from player " + std::to_string(player) +
                              "'s own callback, refused.\n"));
        // The player is as it was: still open, still delivering pictures.
        const int before = picturesSeen.load();
        // Five more pictures within 10 s show that the refused call left playback running.
        EXPECT_TRUE(WaitFor([&] { return picturesSeen.load() >= before + 5; }, 10000));
        // The version query answers 2 while the player exists and 0 once it is released.
        EXPECT_EQ(QORPLAYER_GetSdkVersion(id), 2);
        // From the caller's own thread the same call goes through.
        QORPLAYER_ReleasePlayer(id);
        // The feeder is joined only after the release, because the release is what ends its last
        // write.
        if (feeder.joinable()) feeder.join();
        EXPECT_EQ(QORPLAYER_GetSdkVersion(id), 0);
    }
}

}  // namespace
}  // namespace qor::apitest
