#include "engine/FileTime.h"

#include <gtest/gtest.h>

#include "platform/Time.h"

namespace sfs {
namespace {

TEST(TimeTest, DosDateTimeFields) {
  platform::TSystemTime st;
  st.Year = 2024;
  st.Month = 2;
  st.Day = 29;
  st.Hour = 13;
  st.Minute = 45;
  st.Second = 59;
  st.Milliseconds = 500;
  uint64_t ft = 0;
  ASSERT_TRUE(platform::SystemTimeToFileTime(st, ft));
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(platform::FileTimeToDosDateTime(ft, date, time));
  EXPECT_EQ(date, (44 << 9) | (2 << 5) | 29);
  EXPECT_EQ(time, (13 << 11) | (45 << 5) | 29);  // 59 s falls to 58 s
  uint64_t back = 0;
  ASSERT_TRUE(platform::DosDateTimeToFileTime(date, time, back));
  platform::TSystemTime bt;
  ASSERT_TRUE(platform::FileTimeToSystemTime(back, bt));
  EXPECT_EQ(bt.Second, 58);
  EXPECT_EQ(bt.Milliseconds, 0);
  EXPECT_EQ(ft - back, 15000000u);  // 1.5 s

  st.Year = 1979;
  st.Day = 28;
  ASSERT_TRUE(platform::SystemTimeToFileTime(st, ft));
  EXPECT_FALSE(platform::FileTimeToDosDateTime(ft, date, time));
  st.Year = 2023;  // not a leap year
  st.Day = 29;
  EXPECT_FALSE(platform::SystemTimeToFileTime(st, ft));
}

TEST(TimeTest, KnownFileTimeValue) {
  platform::TSystemTime st;
  st.Year = 1970;
  uint64_t ft = 0;
  ASSERT_TRUE(platform::SystemTimeToFileTime(st, ft));
  EXPECT_EQ(ft, 116444736000000000ULL);
}

TEST(TimeTest, CurrentFileTimeHasDosResolution) {
  const uint64_t now = CurrentFileTime();
  ASSERT_NE(now, 0u);
  // Local and UTC differ by whole minutes, so the 2-second grid survives the zone change.
  EXPECT_EQ(now % 20000000ULL, 0u);
  uint64_t local = 0;
  ASSERT_TRUE(platform::FileTimeToLocalFileTime(now, local));
  uint64_t utc = 0;
  ASSERT_TRUE(platform::LocalFileTimeToFileTime(local, utc));
  EXPECT_EQ(utc, now);
  // The search record's time stamp is the same instant, as local DOS date and time.
  const int32_t dos = FileTimeToDosTime(now);
  uint64_t fromDos = 0;
  ASSERT_TRUE(platform::DosDateTimeToFileTime(static_cast<uint16_t>(dos >> 16),
                                              static_cast<uint16_t>(dos & 0xFFFF), fromDos));
  EXPECT_EQ(fromDos, local);
}

}  // namespace
}  // namespace sfs
