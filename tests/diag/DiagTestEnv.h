// A throw-away user folder over the shipped program data: TARSEN_DATA_DIR is the source tree's
// skin/, TARSEN_HOME a temporary folder, the settings are loaded as at start-up, and no report
// server, notice or allocator count is left over from another test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/shell/Config.h"
#include "app/shell/IniFile.h"
#include "app/shell/UserSettings.h"
#include "diag/CheckedAlloc.h"
#include "diag/EventReport.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen::testing {

class DiagTestEnv {
 public:
  DiagTestEnv() : m_temp("tarsen-diag") {
    setenv("TARSEN_DATA_DIR", TARSEN_TEST_SKIN_DIR, 1);
    setenv("TARSEN_HOME", m_temp.path().c_str(), 1);
    ResetConfig();
    ResetChannelCode();
    ResetReports();
    ResetCheckedAllocStats();
    std::string error;
    EXPECT_TRUE(InitSoftCfg(error)) << error;
  }
  ~DiagTestEnv() {
    ResetReports();
    ResetConfig();
    ResetChannelCode();
    unsetenv("TARSEN_HOME");
    unsetenv("TARSEN_DATA_DIR");
  }
  const std::filesystem::path& Home() const { return m_temp.path(); }
  // A setting in the user's Base.dat (section "Setting").
  void SetBase(const std::string& key, const std::string& value) const {
    ASSERT_TRUE(WriteIniValue(Home() / "config" / "Base.dat", "Setting", key, value));
  }

 private:
  fixtures::TempDir m_temp;
};

}  // namespace tarsen::testing
