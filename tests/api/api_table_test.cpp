// The player table seen through the exported functions: how numbers are
// handed out and given back, and how every function rejects a number it
// cannot serve.
#include <gtest/gtest.h>

#include <functional>

#include "api_test_support.h"

namespace qor::apitest {
namespace {

// Do-nothing callbacks that give the register functions a real function pointer, so that a
// rejection can only come from the player number and not from a null callback.
void IgnorePicture(uint32_t, const VideoDecodeFrameInfo*) {}
void IgnoreAudio(uint32_t, const AudioDecodeFrameInfo*) {}
void IgnoreDec(uint32_t, const uint8_t*, uint32_t, const DecodedPictureInfo*, const DecoderPictureDescriptor*) {}
// A read callback that reports zero bytes read; it is only ever registered, never expected to be
// called.
int32_t ReadNothing(uint8_t*, int32_t, uint32_t, int32_t, uint32_t) { return 0; }

// Numbers run from 0 to 511. Creation hands out the lowest free number, refuses a 513th with -1,
// and after everything is released starts again at 0. The test assumes no player is alive when it
// starts.
TEST(ApiTable, The513thPlayerIsRefusedAndAReleasedNumberIsReusedFirst) {
    // Collects the lines the library prints while it is in scope, so Has can look for the refusal
    // line below.
    LineCapture lines;
    std::vector<int32_t> players;
    for (int i = 0; i < 512; ++i) players.push_back(QORPLAYER_CreatePlayer(0, 0));
    // The numbers come back in creation order, 0 first, with no gaps.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(players[size_t(i)], i);
    EXPECT_EQ(QORPLAYER_CreatePlayer(0, 0), -1);
    // The misspelled text is what the library prints, so it must be matched as it stands.
    EXPECT_TRUE(lines.Has("[QOR]too mang player error.\n"));

    // With 0 to 2 and 4 to 511 still taken, 3 is the only free number, so the next creation must
    // get it.
    QORPLAYER_ReleasePlayer(3);
    EXPECT_EQ(QORPLAYER_CreatePlayer(0, 0), 3);
    // players[3] is still 3, so this loop also releases the player created on reuse; the whole
    // table is empty afterwards.
    for (int32_t id : players) QORPLAYER_ReleasePlayer(uint32_t(id));
    EXPECT_EQ(QORPLAYER_CreatePlayer(0, 0), 0);
    QORPLAYER_ReleasePlayer(0);
}

// The same reuse rule on a small table: after 3 is released and taken again, 0 to 5 are all in
// use, so the following creation gets 6.
TEST(ApiTable, ReleasingPlayerThreeOfSixGivesThreeToTheNextCaller) {
    std::vector<int32_t> players;
    for (int i = 0; i < 6; ++i) players.push_back(QORPLAYER_CreatePlayer(0, 0));
    ASSERT_EQ(players, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    QORPLAYER_ReleasePlayer(3);
    EXPECT_EQ(QORPLAYER_CreatePlayer(0, 0), 3);
    EXPECT_EQ(QORPLAYER_CreatePlayer(0, 0), 6);
    // Goes up to 6 inclusive so that the seventh player is released too.
    for (int i = 0; i <= 6; ++i) QORPLAYER_ReleasePlayer(uint32_t(i));
}

// One row per exported function that takes a player number. The rows are shared by the
// out-of-range test and the no-engine test.
struct RejectCase {
    const char* name;
    // Wraps each call so that int, float, struct and void results all compare through one double.
    // Void functions report 0.0, so for them only the printed line is really checked.
    std::function<double(uint32_t)> call;
    // The result expected on rejection. It is 0 everywhere except QORPLAYER_GetVolume, which gives
    // -1.
    double failure;
    bool slot;  // slot functions name the number "playerId", engine functions "uPlayerId"
};

// The lambdas capture nothing, so the buffers and out-parameters they pass are function statics.
// Their addresses stay valid for as long as the returned rows are called.
std::vector<RejectCase> RejectCases() {
    // One zeroed 1024-byte buffer serves as stream header, write data and index table. The calls
    // are expected to refuse before reading any of it.
    static uint8_t bytes[1024] = {};
    static const QorRect rect{0, 0, 16, 16};
    // Out-parameters for the getter rows; their values are never checked.
    static uint32_t position = 0;
    static int32_t width = 0, height = 0;
    static QorWaveFormat wave{};
    return {
        {"QORPLAYER_ReleasePlayer", [](uint32_t p) { QORPLAYER_ReleasePlayer(p); return 0.0; }, 0, true},
        {"QORPLAYER_FileOpen", [](uint32_t p) { return double(QORPLAYER_FileOpen(p, "/nonexistent.mpg", 0)); }, 0, true},
        {"QORPLAYER_FileClose", [](uint32_t p) { return double(QORPLAYER_FileClose(p)); }, 0, true},
        {"QORPLAYER_FileSetEndNotify", [](uint32_t p) { return double(QORPLAYER_FileSetEndNotify(p, 0, 1, 1)); }, 0, true},
        {"QORPLAYER_FileSetEndIndexNotify", [](uint32_t p) { return double(QORPLAYER_FileSetEndIndexNotify(p, 0, 1, 1)); }, 0, true},
        {"QORPLAYER_DisableCreateIndexTable", [](uint32_t p) { return double(QORPLAYER_DisableCreateIndexTable(p)); }, 0, true},
        {"QORPLAYER_DisableCreateIndexFile", [](uint32_t p) { return double(QORPLAYER_DisableCreateIndexFile(p)); }, 0, true},
        {"QORPLAYER_SetFileIndexTable", [](uint32_t p) { return double(QORPLAYER_SetFileIndexTable(p, bytes, 16)); }, 0, true},
        {"QORPLAYER_RegisterReadFileCallBack", [](uint32_t p) { return double(QORPLAYER_RegisterReadFileCallBack(p, ReadNothing, 0, 0, 10)); }, 0, true},
        {"QORPLAYER_StreamOpen", [](uint32_t p) { return double(QORPLAYER_StreamOpen(p, bytes, 1024, 0)); }, 0, true},
        {"QORPLAYER_StreamEnableDataDriven", [](uint32_t p) { QORPLAYER_StreamEnableDataDriven(p, 1); return 0.0; }, 0, true},
        {"QORPLAYER_EnableDataDriven", [](uint32_t p) { QORPLAYER_EnableDataDriven(p, 1); return 0.0; }, 0, true},
        {"QORPLAYER_StreamEnableRemoteFilePlay", [](uint32_t p) { QORPLAYER_StreamEnableRemoteFilePlay(p, 1); return 0.0; }, 0, true},
        {"QORPLAYER_RegisterVideoDecodeCallBack", [](uint32_t p) { return double(QORPLAYER_RegisterVideoDecodeCallBack(p, IgnorePicture, 0)); }, 0, true},
        {"QORPLAYER_RegisterAudioDecodeCallBack", [](uint32_t p) { return double(QORPLAYER_RegisterAudioDecodeCallBack(p, IgnoreAudio, 1000, 0)); }, 0, true},
        {"QORPLAYER_RegisterDecCallBack", [](uint32_t p) { return double(QORPLAYER_RegisterDecCallBack(p, IgnoreDec, 0, 0, 1)); }, 0, true},
        {"QORPLAYER_SetVideoWindow", [](uint32_t p) { return double(QORPLAYER_SetVideoWindow(p, 0, &rect)); }, 0, true},
        {"QORPLAYER_SetDisplayMode", [](uint32_t p) { return double(QORPLAYER_SetDisplayMode(p, 1)); }, 0, true},
        {"QORPLAYER_SetVideoDecoderType", [](uint32_t p) { return double(QORPLAYER_SetVideoDecoderType(p, 1, 0, 0)); }, 0, true},
        {"QORPLAYER_SetAudioDecoderType", [](uint32_t p) { return double(QORPLAYER_SetAudioDecoderType(p, 1, 0, 0)); }, 0, true},
        {"QORPLAYER_EnableVideoPCOutput", [](uint32_t p) { return double(QORPLAYER_EnableVideoPCOutput(p, 1)); }, 0, true},
        {"QORPLAYER_ResetPlayer", [](uint32_t p) { return double(QORPLAYER_ResetPlayer(p)); }, 0, false},
        {"QORPLAYER_GetSdkVersion", [](uint32_t p) { return double(QORPLAYER_GetSdkVersion(p)); }, 0, false},
        {"QORPLAYER_Play", [](uint32_t p) { return double(QORPLAYER_Play(p)); }, 0, false},
        {"QORPLAYER_Pause", [](uint32_t p) { return double(QORPLAYER_Pause(p)); }, 0, false},
        {"QORPLAYER_Stop", [](uint32_t p) { return double(QORPLAYER_Stop(p)); }, 0, false},
        {"QORPLAYER_SetPlaySpeed", [](uint32_t p) { return double(QORPLAYER_SetPlaySpeed(p, 2.0f)); }, 0, false},
        {"QORPLAYER_FileStepPlay", [](uint32_t p) { return double(QORPLAYER_FileStepPlay(p, 1)); }, 0, false},
        {"QORPLAYER_FileBackPlay", [](uint32_t p) { QORPLAYER_FileBackPlay(p); return 0.0; }, 0, false},
        {"QORPLAYER_FileSetPosition", [](uint32_t p) { return double(QORPLAYER_FileSetPosition(p, 0.5f)); }, 0, false},
        {"QORPLAYER_FileSetPlayTime", [](uint32_t p) { return double(QORPLAYER_FileSetPlayTime(p, 100)); }, 0, false},
        {"QORPLAYER_FileSetPlayFrame", [](uint32_t p) { return double(QORPLAYER_FileSetPlayFrame(p, 3)); }, 0, false},
        {"QORPLAYER_FileGetPosition", [](uint32_t p) { return double(QORPLAYER_FileGetPosition(p)); }, 0, false},
        {"QORPLAYER_FileGetTotalTime", [](uint32_t p) { return double(QORPLAYER_FileGetTotalTime(p)); }, 0, false},
        {"QORPLAYER_FileGetPlayedTime", [](uint32_t p) { return double(QORPLAYER_FileGetPlayedTime(p)); }, 0, false},
        {"QORPLAYER_FileGetTotalFrame", [](uint32_t p) { return double(QORPLAYER_FileGetTotalFrame(p)); }, 0, false},
        {"QORPLAYER_FileGetPlayedFrame", [](uint32_t p) { return double(QORPLAYER_FileGetPlayedFrame(p)); }, 0, false},
        {"QORPLAYER_GetKeyFramePos", [](uint32_t p) { return double(QORPLAYER_GetKeyFramePos(p, &position)); }, 0, false},
        {"QORPLAYER_GetNextKeyFramePos", [](uint32_t p) { return double(QORPLAYER_GetNextKeyFramePos(p, &position)); }, 0, false},
        {"QORPLAYER_FileResetEndOfFile", [](uint32_t p) { return double(QORPLAYER_FileResetEndOfFile(p)); }, 0, false},
        {"QORPLAYER_StreamWriteToBuf", [](uint32_t p) { return double(QORPLAYER_StreamWriteToBuf(p, bytes, 16, 0, 1, 0)); }, 0, false},
        {"QORPLAYER_StreamGetBufferedFrames", [](uint32_t p) { return double(QORPLAYER_StreamGetBufferedFrames(p)); }, 0, false},
        {"QORPLAYER_StreamGetPendingFrames", [](uint32_t p) { return double(QORPLAYER_StreamGetPendingFrames(p)); }, 0, false},
        {"QORPLAYER_StreamGetFreeBufSize", [](uint32_t p) { return double(QORPLAYER_StreamGetFreeBufSize(p)); }, 0, false},
        {"QORPLAYER_StreamEmptyBuf", [](uint32_t p) { return double(QORPLAYER_StreamEmptyBuf(p)); }, 0, false},
        {"QORPLAYER_StreamSetDelayFrames", [](uint32_t p) { return double(QORPLAYER_StreamSetDelayFrames(p, 5)); }, 0, false},
        {"QORPLAYER_StreamSetBufferedFrames", [](uint32_t p) { return double(QORPLAYER_StreamSetBufferedFrames(p, 5)); }, 0, false},
        {"QORPLAYER_DisableSynchronize", [](uint32_t p) { return double(QORPLAYER_DisableSynchronize(p)); }, 0, false},
        {"QORPLAYER_ThrownFrames", [](uint32_t p) { return double(QORPLAYER_ThrownFrames(p, 1)); }, 0, false},
        {"QORPLAYER_UnRegisterVideoDecodeCallBack", [](uint32_t p) { return double(QORPLAYER_UnRegisterVideoDecodeCallBack(p, 0)); }, 0, false},
        {"QORPLAYER_UnRegisterAudioDecodeCallBack", [](uint32_t p) { return double(QORPLAYER_UnRegisterAudioDecodeCallBack(p, 0)); }, 0, false},
        {"QORPLAYER_UnRegisterDecCallBack", [](uint32_t p) { return double(QORPLAYER_UnRegisterDecCallBack(p, 0)); }, 0, false},
        {"QORPLAYER_FullScreen", [](uint32_t p) { return double(QORPLAYER_FullScreen(p, 1)); }, 0, false},
        {"QORPLAYER_ZoomInSrcRect", [](uint32_t p) { return double(QORPLAYER_ZoomInSrcRect(p, &rect)); }, 0, false},
        {"QORPLAYER_ZoomInSrcRectEx", [](uint32_t p) { return double(QORPLAYER_ZoomInSrcRectEx(p, &rect)); }, 0, false},
        {"QORPLAYER_RefreshWindow", [](uint32_t p) { return double(QORPLAYER_RefreshWindow(p)); }, 0, false},
        {"QORPLAYER_SetBrightness", [](uint32_t p) { QORPLAYER_SetBrightness(p, 60); return 0.0; }, 0, false},
        {"QORPLAYER_SetContrast", [](uint32_t p) { QORPLAYER_SetContrast(p, 60); return 0.0; }, 0, false},
        {"QORPLAYER_SetSaturation", [](uint32_t p) { QORPLAYER_SetSaturation(p, 60); return 0.0; }, 0, false},
        {"QORPLAYER_SetPostFilter", [](uint32_t p) { return double(QORPLAYER_SetPostFilter(p, 1)); }, 0, false},
        {"QORPLAYER_GetPictureSize", [](uint32_t p) { return double(QORPLAYER_GetPictureSize(p, &width, &height)); }, 0, false},
        {"QORPLAYER_GetPixelAspect", [](uint32_t p) { return double(QORPLAYER_GetPixelAspect(p, &width, &height)); }, 0, false},
        {"QORPLAYER_GetWHInfo", [](uint32_t p) { QORPLAYER_GetWHInfo(p, 0, &width, &height); return 0.0; }, 0, false},
        {"QORPLAYER_GetBmpFileSize", [](uint32_t p) { return double(QORPLAYER_GetBmpFileSize(p)); }, 0, false},
        {"QORPLAYER_CaptureBitmap", [](uint32_t p) { return double(QORPLAYER_CaptureBitmap(p, "/tmp/x.bmp", 0)); }, 0, false},
        {"QORPLAYER_EnableAudio", [](uint32_t p) { QORPLAYER_EnableAudio(p, 1); return 0.0; }, 0, false},
        {"QORPLAYER_SetVolume", [](uint32_t p) { QORPLAYER_SetVolume(p, 5000); return 0.0; }, 0, false},
        {"QORPLAYER_GetVolume", [](uint32_t p) { return double(QORPLAYER_GetVolume(p)); }, -1, false},
        {"QORPLAYER_GetAudioWaveOutInfo", [](uint32_t p) { return double(QORPLAYER_GetAudioWaveOutInfo(p, &wave)); }, 0, false},
        {"QORPLAYER_GetMediaStreamType", [](uint32_t p) { return double(QORPLAYER_GetMediaStreamType(p)); }, 0, false},
        {"QORPLAYER_GetFileInfo", [](uint32_t p) {
             // FileInfo is a struct, so the row counts its non-zero words. A rejected call must
             // return all zeros, making the sum 0 and matching the failure value.
             const FileInfo info = QORPLAYER_GetFileInfo(p);
             double sum = 0;
             for (int32_t word : info.iWord) sum += word != 0 ? 1 : 0;
             return sum;
         }, 0, false},
        {"QORPLAYER_EnableAudioPCOutput", [](uint32_t p) { return double(QORPLAYER_EnableAudioPCOutput(p, 1)); }, 0, false},
        {"QORPLAYER_EnableVideoTVAnalogOutput", [](uint32_t p) { return double(QORPLAYER_EnableVideoTVAnalogOutput(p, 1)); }, 0, false},
        {"QORPLAYER_EnableAudioTVAnalogOutput", [](uint32_t p) { return double(QORPLAYER_EnableAudioTVAnalogOutput(p, 1)); }, 0, false},
        {"QORPLAYER_DspTest", [](uint32_t p) { return double(QORPLAYER_DspTest(p, 1)); }, 0, false},
        {"QORPLAYER_FileCreateIndex", [](uint32_t p) { return double(QORPLAYER_FileCreateIndex(p, 0, 0, 0)); }, 0, false},
    };
}

// 512 is one past the last number the table hands out, so every function must refuse it with its
// failure value and print its own line.
TEST(ApiTable, Number512FailsInEveryFunctionWithItsOwnLine) {
    for (const RejectCase& c : RejectCases()) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each row, so a line printed for an earlier function cannot satisfy a
        // later check.
        LineCapture lines;
        EXPECT_EQ(c.call(512), c.failure);
        // Slot functions and engine functions word the line differently. For QORPLAYER_FileOpen
        // the line is "[QOR]QORPLAYER_FileOpen() playerId error, playerId=512.", and for
        // QORPLAYER_Play it is "[QOR]QORPLAYER_Play() uPlayerId=512 error.".
        const std::string expected = c.slot ? std::string("[QOR]") + c.name + "() playerId error, playerId=512.\n"
                                            : std::string("[QOR]") + c.name + "() uPlayerId=512 error.\n";
        EXPECT_TRUE(lines.Has(expected)) << expected;
    }
}

// A created player with no file or stream open has a slot but no engine. Every engine function
// must then fail exactly as it does for a number out of range. Slot functions are skipped; the
// settings test below covers them.
TEST(ApiTable, EngineFunctionsFailOnACreatedPlayerWithNothingOpen) {
    PlayerGuard player;
    ASSERT_TRUE(player.Valid());
    for (const RejectCase& c : RejectCases()) {
        if (c.slot) continue;
        SCOPED_TRACE(c.name);
        LineCapture lines;
        // The same failure value as for number 512. Only the number inside the printed line
        // changes.
        EXPECT_EQ(c.call(player.Id()), c.failure);
        EXPECT_TRUE(lines.Has(std::string("[QOR]") + c.name + "() uPlayerId=" + std::to_string(player.Id()) + " error.\n"));
    }
}

// These functions return their constant whatever they are given, even for player numbers 1 and 7
// that no test has created.
TEST(ApiTable, ConstantFunctionsGiveTheirFixedResults) {
    EXPECT_EQ(QORPLAYER_GetLastError(7), 0);
    EXPECT_EQ(QORPLAYER_FileCheckIndex(7), 0);
    EXPECT_EQ(QORPLAYER_GetVideoAdapterCaps(1), -1);
    EXPECT_EQ(QORPLAYER_FilePlayKeyFrame(1, 2, 3), 0);
    EXPECT_EQ(QORPLAYER_GetDecoderChannelInfo(1, 2, 3), 0);
    EXPECT_EQ(QORPLAYER_FileFixIndex(1, 2), 0);
    EXPECT_EQ(QORPLAYER_StreamSetBuf(1, 2), 0);
    EXPECT_EQ(QORPLAYER_FileBeginIndex(1, 2, 3, 4), 0);
    EXPECT_EQ(QORPLAYER_ReadDecoderUserInfo(1, 2, 3, 4), 0);
    EXPECT_EQ(QORPLAYER_SetErrorNotify(1, 2, 3, 4), 0);
    EXPECT_EQ(QORPLAYER_WriteDecoderUserInfo(1, 2, 3, 4), 0);
}

// No player exists here, yet each call prints its argument message rather than a player-number
// line. That shows the arguments are looked at first.
TEST(ApiTable, ArgumentChecksComeBeforeTheTable) {
    LineCapture lines;
    // A null file name is refused with the file-name line and result 0.
    EXPECT_EQ(QORPLAYER_FileOpen(0, nullptr, 0), 0);
    EXPECT_TRUE(lines.Has("[QOR]file name is NULL error.\n"));
    EXPECT_EQ(QORPLAYER_SetFileIndexTable(0, nullptr, 0), 0);
    EXPECT_TRUE(lines.Has("[QOR]QORPLAYER_SetFileIndexTable() parameters error.\n"));
    // A null table with a length would have the reader walk memory it was never given.
    lines.Clear();
    EXPECT_EQ(QORPLAYER_SetFileIndexTable(0, nullptr, 64), 0);
    EXPECT_TRUE(lines.Has("[QOR]QORPLAYER_SetFileIndexTable() parameters error.\n"));
    // The two zoom functions each name themselves in their null-rectangle line.
    EXPECT_EQ(QORPLAYER_ZoomInSrcRect(0, nullptr), 0);
    EXPECT_TRUE(lines.Has("[QOR]QORPLAYER_ZoomInSrcRect() NULL pRect error.\n"));
    EXPECT_EQ(QORPLAYER_ZoomInSrcRectEx(0, nullptr), 0);
    EXPECT_TRUE(lines.Has("[QOR]QORPLAYER_ZoomInSrcRectEx() NULL pRect error.\n"));
    // For these three calls only the result is checked, not a printed line.
    EXPECT_EQ(QORPLAYER_SetVideoWindow(0, 0, nullptr), 0);
    EXPECT_EQ(QORPLAYER_FileSetEndNotify(0, 0, 1, -1), 0);
    EXPECT_EQ(QORPLAYER_FileSetEndIndexNotify(0, 0, 1, -1), 0);
}

// A created player with nothing open. Each slot setting has its own result here: some succeed,
// some fail, and some print the engine line while still succeeding.
TEST(ApiTable, SlotSettingsWithoutAnEngineGiveTheirDocumentedResults) {
    PlayerGuard player;
    ASSERT_TRUE(player.Valid());
    LineCapture lines;
    const std::string id = std::to_string(player.Id());
    EXPECT_EQ(QORPLAYER_RegisterVideoDecodeCallBack(player.Id(), IgnorePicture, 1), 0);
    EXPECT_EQ(QORPLAYER_RegisterAudioDecodeCallBack(player.Id(), IgnoreAudio, 1000, 1), 0);
    // Registering this callback needs an engine, so it fails and prints the engine-style line.
    EXPECT_EQ(QORPLAYER_RegisterDecCallBack(player.Id(), IgnoreDec, 0, 1, 1), 0);
    EXPECT_TRUE(lines.Has("[QOR]QORPLAYER_RegisterDecCallBack() uPlayerId=" + id + " error.\n"));
    // A null picture callback gives 0.
    EXPECT_EQ(QORPLAYER_RegisterVideoDecodeCallBack(player.Id(), nullptr, 1), 0);
    // The end notification reports success with 1, yet it still prints the engine-style line.
    EXPECT_EQ(QORPLAYER_FileSetEndNotify(player.Id(), 0, 0x464, 99), 1);
    EXPECT_TRUE(lines.Has("[QOR]QORPLAYER_FileSetEndNotify() uPlayerId=" + id + " error.\n"));
    // The index variant, given the same kind of arguments, returns 0.
    EXPECT_EQ(QORPLAYER_FileSetEndIndexNotify(player.Id(), 0, 0x465, 99), 0);
    // Sixteen bytes of table are accepted with 1, together with a line saying the call belongs
    // after QORPLAYER_FileOpen.
    EXPECT_EQ(QORPLAYER_SetFileIndexTable(player.Id(), reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16), 1);
    EXPECT_TRUE(lines.Has("[QOR]QORPLAYER_SetFileIndexTable() should be called after FileOpen().\n"));
    // A non-null reader is accepted and a null one refused.
    EXPECT_EQ(QORPLAYER_RegisterReadFileCallBack(player.Id(), ReadNothing, 0, 0, 10), 1);
    EXPECT_EQ(QORPLAYER_RegisterReadFileCallBack(player.Id(), nullptr, 0, 0, 10), 0);
    EXPECT_EQ(QORPLAYER_DisableCreateIndexTable(player.Id()), 1);
    EXPECT_EQ(QORPLAYER_DisableCreateIndexFile(player.Id()), 1);
    // Display mode 7 is accepted, and closing when nothing is open still gives 1.
    EXPECT_EQ(QORPLAYER_SetDisplayMode(player.Id(), 7), 1);
    EXPECT_EQ(QORPLAYER_FileClose(player.Id()), 1);
}

// Four unusable inputs: a missing file, a null header, a negative length and an all-zero header.
// Each open fails with 0 and prints the engine init line.
TEST(ApiTable, OpensWithoutUsableInputFailWithTheInitLine) {
    PlayerGuard player;
    ASSERT_TRUE(player.Valid());
    // A header whose bytes are all zero, used both for the negative length and for the zero-filled
    // header case.
    const uint8_t zeros[1024] = {};
    struct Case {
        const char* name;
        std::function<int32_t()> open;
    };
    const Case cases[] = {
        {"missing file", [&] { return QORPLAYER_FileOpen(player.Id(), "/nonexistent/recording.mpg", 0); }},
        {"null header", [&] { return QORPLAYER_StreamOpen(player.Id(), nullptr, 1024, 0); }},
        {"negative length", [&] { return QORPLAYER_StreamOpen(player.Id(), zeros, -5, 0); }},
        {"header of zeros", [&] { return QORPLAYER_StreamOpen(player.Id(), zeros, 1024, 0); }},
    };
    // The same player is reused for every case, so each case also proves that the previous failed
    // open left it without an engine.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineCapture lines;
        EXPECT_EQ(c.open(), 0);
        EXPECT_TRUE(lines.Has("[QOR]call m_pMpegPlayer->Init() error.\n"));
        // No engine was left behind.
        EXPECT_EQ(QORPLAYER_Play(player.Id()), 0);
    }
}

// With no decoder card present, the call returns 0 and count stays 0.
TEST(ApiTable, DecoderCardCountIsZeroWithoutACard) {
    int32_t count = 0;
    EXPECT_EQ(QORPLAYER_GetTotalDecoderDeviceCount(0, &count), 0);
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace qor::apitest
