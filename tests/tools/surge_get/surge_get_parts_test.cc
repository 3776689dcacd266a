// surge-get's pieces in-process: the progress line's text and the causes read from the
// downloader's diagnostic texts.
#include <gtest/gtest.h>

#include "tools/surge-get/failure_reason.h"
#include "tools/surge-get/progress_line.h"

namespace {

using namespace surge_get;

// FormatProgress(total, done, speed): percent is right-aligned to three columns. Bytes below 1 KiB
// are shown in B, larger ones with one decimal in KiB, MiB or GiB. A negative speed prints "--
// B/s". With no speed the time left is "--:--" unless nothing is left ("0:00"). Hours appear as
// h:mm:ss, e.g. 7200 KiB at 1 KiB/s is 7200 s, "2:00:00". A total of -1 drops the percent, the
// total and the time. Worked: 250 of 1000 bytes at 100 B/s leaves 750 bytes, 7.5 s, shown as
// "0:08".
TEST(SurgeGetProgressText, PercentSizesSpeedAndTimeLeft) {
  struct Case {
    int64_t total, done, speed;
    const char* text;
  };
  const Case cases[] = {
      {1000, 250, 100, " 25%  250 B / 1000 B  100 B/s  0:08 left"},
      {10 << 20, 5 << 20, 1 << 20, " 50%  5.0 MiB / 10.0 MiB  1.0 MiB/s  0:05 left"},
      {3LL << 30, 0, -1, "  0%  0 B / 3.0 GiB  -- B/s  --:-- left"},
      {3LL << 30, 1 << 20, 0, "  0%  1.0 MiB / 3.0 GiB  0 B/s  --:-- left"},
      {7200LL * 1024, 0, 1024, "  0%  0 B / 7.0 MiB  1.0 KiB/s  2:00:00 left"},
      {2048, 2048, 0, "100%  2.0 KiB / 2.0 KiB  0 B/s  0:00 left"},
      {-1, 1536, 512, "1.5 KiB  512 B/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgress(c.total, c.done, c.speed), c.text);
  }
}

// CauseOf reads one diagnostic line. An HTTP code becomes "HTTP status N". A CURLcode line puts
// its text first and the code in parentheses. "Error detail: " is dropped. "No slice planned" gets
// a lower-case first letter. The closing period and newline are always removed. Rename failures,
// size failures and progress notes give no cause.
TEST(SurgeGetFailureCause, ReadFromTheDownloadersTexts) {
  struct Case {
    const char* text;
    const char* cause;  // nullptr: none
  };
  const Case cases[] = {
      {"HTTP response code error, code: 404.\n", "HTTP status 404"},
      {"curl_easy_perform failed, CURLcode: 7(Couldn't connect to server).\n",
       "Couldn't connect to server (CURLcode 7)"},
      {"Slice<2> download failed 28(Timeout was reached).\n", "Timeout was reached (CURLcode 28)"},
      {"Error detail: /x/f.bin.surge: Is a directory.\n", "/x/f.bin.surge: Is a directory"},
      {"Error detail: /x/f.bin: it is a FIFO, not a regular file, and is left as it is.\n",
       "/x/f.bin: it is a FIFO, not a regular file, and is left as it is"},
      {"No slice planned: the slice count 20 is more than the file size 10.\n",
       "no slice planned: the slice count 20 is more than the file size 10"},
      {"Rename file failed, GLE: 5, /x/f.bin.surge => /x/f.bin.\n", nullptr},
      {"Fetch file size failed.\n", nullptr},
      {"Start downloading.\n", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> cause = CauseOf(c.text);
    if (c.cause == nullptr) {
      EXPECT_FALSE(cause) << c.text;
    } else {
      EXPECT_EQ(cause.value_or("(none)"), c.cause);
    }
  }
  // The latest cause wins: the one that ended the last attempt.
  FailureReason reason;
  // FailureReason keeps the cause of the latest noted line that has one. The following "Fetch file
  // size failed." carries none and does not clear it, so the 503 replaces the connect failure and
  // stays.
  reason.Note("curl_easy_perform failed, CURLcode: 7(Couldn't connect to server).\n");
  reason.Note("HTTP response code error, code: 503.\n");
  reason.Note("Fetch file size failed.\n");
  EXPECT_EQ(reason.Cause(), "HTTP status 503");
}

// A failed hash check names both digests: the file's and the one asked for, or else the one
// the server announced.
TEST(SurgeGetFailureCause, HashMismatchShowsBothDigests) {
  FailureReason reason;
  // Note picks up the server's Content MD5 and the file's digest from "Temp file md5" lines,
  // keeping the letter case as written. With an empty expected digest, HashMismatch falls back to
  // the server's digest and says where it came from.
  reason.Note("Content MD5: 0123456789abcdef0123456789abcdef.\n");
  reason.Note("Temp file md5: FEDCBA9876543210FEDCBA9876543210.\n");
  reason.Note("Hash check not pass.\n");
  EXPECT_EQ(reason.HashMismatch(""),
            "the file's digest is FEDCBA9876543210FEDCBA9876543210, expected "
            "0123456789abcdef0123456789abcdef (the server's Content-MD5)");
  // A later "Temp file hash" line replaces the file's digest. A non-empty expected digest is used
  // as given, with no note about its source.
  reason.Note("Temp file hash: 99aa.\n");
  EXPECT_EQ(reason.HashMismatch("00ff"), "the file's digest is 99aa, expected 00ff");
  // Cause is an empty string here because neither the digest lines nor "Hash check not pass."
  // carried a cause.
  EXPECT_EQ(reason.Cause(), "");  // a digest is no cause of a failed transfer
}

}  // namespace
