/*
 * Checks the logfmt-style record writer and its duration text, the global sink and debug filter,
 * then config::loadEnv putting a file's KEY=VALUE lines into the process environment, and
 * LoadSettings reading that environment with defaults. The sink and the environment are
 * process-wide, so each test restores what it changed: the sink is reset to nullptr, and the
 * EnvFile fixture unsets its variables in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/env.hpp"
#include "logger/logger.hpp"

namespace {

TEST(LogRecord, FormatAndQuoting) {
  using namespace std::chrono;
  // Values holding a space, a quote, '=', a newline, or nothing at all are quoted, with quotes and
  // newlines escaped; plain non-ASCII text stays bare.
  auto line = logger::FormatRecord(system_clock::now(), logger::Level::Warn, "HTTP Request",
                                   {{"method", "GET"}, {"path", "/a b"}, {"empty", ""}, {"q", "say \"hi\""},
                                    {"eq", "a=b"}, {"nl", "x\ny"}, {"ok", "plain-ünicode"}},
                                   nullptr);
  // time=2026-01-10T12:00:00.123+07:00 (local, milliseconds, zone)
  ASSERT_EQ(line.rfind("time=", 0), 0u);
  auto sp = line.find(' ');
  // The timestamp runs from just after "time=" (5 characters) up to the first space.
  std::string time = line.substr(5, sp - 5);
  EXPECT_EQ(time[10], 'T');
  EXPECT_EQ(time[19], '.');
  // The date, 'T', time and ".mmm" take 23 characters, so 24 allows a one-character zone and 29 an
  // offset such as "+07:00".
  EXPECT_TRUE(time.size() == 24 || time.size() == 29) << time;
  EXPECT_EQ(line.substr(sp),
            " level=WARN msg=\"HTTP Request\" method=GET path=\"/a b\" empty=\"\" q=\"say \\\"hi\\\"\" eq=\"a=b\" "
            "nl=\"x\\ny\" ok=plain-ünicode");
}

TEST(LogRecord, SourceOnlyWhenGiven) {
  auto loc = std::source_location::current();
  auto with = logger::FormatRecord(std::chrono::system_clock::now(), logger::Level::Info, "m", {}, &loc);
  // When a location pointer is given, source= follows level= and names the calling file and line.
  EXPECT_NE(with.find(" level=INFO source="), std::string::npos);
  EXPECT_NE(with.find("logger_env_test.cpp:"), std::string::npos);
  auto without = logger::FormatRecord(std::chrono::system_clock::now(), logger::Level::Info, "m", {}, nullptr);
  EXPECT_EQ(without.find("source="), std::string::npos);
}

TEST(LogRecord, Durations) {
  using namespace std::chrono;
  // Units step from ns through µs and ms to s, and 3725 s splits as 3600 + 120 + 5 into "1h2m5s".
  EXPECT_EQ(logger::DurationText(nanoseconds(0)), "0s");
  EXPECT_EQ(logger::DurationText(nanoseconds(850)), "850ns");
  EXPECT_EQ(logger::DurationText(microseconds(1500)), "1.5ms");
  EXPECT_EQ(logger::DurationText(nanoseconds(12345)), "12.345µs");
  EXPECT_EQ(logger::DurationText(milliseconds(2500)), "2.5s");
  EXPECT_EQ(logger::DurationText(seconds(3725)), "1h2m5s");
}

TEST(LogRecord, PlainLinesAreInfoAndDebugIsFiltered) {
  std::vector<std::string> lines;
  // The lambda captures the local vector by reference, so the sink is reset before any ASSERT can
  // end the test.
  logger::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  logger::SetDebug(false);
  // Plain drops the trailing newline and logs at INFO; Debug is dropped because debug output was
  // just turned off.
  logger::Plain("✅ Terhubung ke PostgreSQL Database!\n");
  logger::Debug("hidden");
  logger::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=INFO msg=\"✅ Terhubung ke PostgreSQL Database!\""), std::string::npos);
}

class EnvFile : public ::testing::Test {
 protected:
  // The process id in the name keeps parallel test processes from sharing one file.
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("acsgate-env-" + std::to_string(::getpid()));
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  void TearDown() override {
    std::filesystem::remove(path);
    // Unsets every key these tests may set, so no value leaks into later tests.
    for (auto k : {"E_A", "E_B", "E_C", "E_D", "E_E", "E_F", "E_G", "E_H", "E_LONG", "E_AFTER"}) ::unsetenv(k);
  }
};

// File values replace an existing variable (E_B). Keys and values are trimmed and a trailing CR is
// removed, but quotes and " #" text stay in the value. Lines without '=' or with an empty key are
// skipped, an empty value is set to "", and a last line without a newline is still read.
TEST_F(EnvFile, LineRules) {
  ::setenv("E_B", "from-environment", 1);
  write("# comment\n"
        "\n"
        "  E_A = spaced value  \r\n"
        "E_B=from-file\n"
        "E_C=postgres://u@h/db?sslmode=disable&x=1\n"
        "E_D=\"quoted\"\n"
        "E_E=8080 # not a comment\n"
        "no equals sign\n"
        "=no key\n"
        "E_F=\n"
        "E_G=last-without-newline");
  ASSERT_TRUE(config::loadEnv(path.string()));
  EXPECT_STREQ(std::getenv("E_A"), "spaced value");
  EXPECT_STREQ(std::getenv("E_B"), "from-file");
  EXPECT_STREQ(std::getenv("E_C"), "postgres://u@h/db?sslmode=disable&x=1");
  EXPECT_STREQ(std::getenv("E_D"), "\"quoted\"");
  EXPECT_STREQ(std::getenv("E_E"), "8080 # not a comment");
  EXPECT_STREQ(std::getenv("E_F"), "");
  EXPECT_STREQ(std::getenv("E_G"), "last-without-newline");
}

TEST_F(EnvFile, LongLineEndsReading) {
  // A 64 KiB line stops reading at that line, so later lines are lost too, yet loadEnv still
  // reports success.
  write("E_A=before\nE_LONG=" + std::string(64 * 1024, 'x') + "\nE_AFTER=after\n");
  ASSERT_TRUE(config::loadEnv(path.string()));
  EXPECT_STREQ(std::getenv("E_A"), "before");
  EXPECT_EQ(std::getenv("E_LONG"), nullptr);
  EXPECT_EQ(std::getenv("E_AFTER"), nullptr);
  // Just under the limit still counts.
  write("E_H=" + std::string(64 * 1024 - 5, 'y') + "\nE_AFTER=after\n");
  ASSERT_TRUE(config::loadEnv(path.string()));
  EXPECT_STREQ(std::getenv("E_AFTER"), "after");
}

// A file that cannot be opened makes loadEnv return false.
TEST_F(EnvFile, MissingFile) { EXPECT_FALSE(config::loadEnv((path.string() + ".missing"))); }

// An empty GENIEACS_NBI_URL falls back to GENIEACS_URL. CORS origins are split on commas and
// trimmed with empty entries kept, and unset variables give the defaults checked below.
TEST(Settings, NBIChoiceAndOrigins) {
  ::setenv("GENIEACS_NBI_URL", "", 1);
  ::setenv("GENIEACS_URL", "http://acs:7557", 1);
  ::setenv("CORS_ALLOWED_ORIGINS", " http://a:1 ,,http://b:2", 1);
  ::setenv("DEFAULT_PING_TARGET", "9.9.9.9", 1);
  auto s = config::LoadSettings();
  EXPECT_EQ(s.pingTarget, "9.9.9.9");
  EXPECT_EQ(s.nbiURL, "http://acs:7557");
  EXPECT_EQ(s.corsOrigins, (std::vector<std::string>{"http://a:1", "", "http://b:2"}));
  EXPECT_EQ(s.port, "8080");
  ::unsetenv("GENIEACS_URL");
  ::unsetenv("GENIEACS_NBI_URL");
  ::unsetenv("CORS_ALLOWED_ORIGINS");
  ::unsetenv("DEFAULT_PING_TARGET");
  s = config::LoadSettings();
  EXPECT_EQ(s.pingTarget, "8.8.8.8");
  EXPECT_EQ(s.nbiURL, "http://127.0.0.1:7557");
  EXPECT_EQ(s.corsOrigins.size(), 3u);
}

}  // namespace
