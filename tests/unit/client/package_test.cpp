/*
 * Checks writing a package file to a given path and removing it again, against a real temporary
 * folder that the fixture creates for each test and deletes afterwards. Removal takes no path, so
 * it acts on what an earlier write left recorded, and TearDown calls it before deleting the
 * folder. The tests cover the file's mode and bytes, what may already stand at the path, and the
 * exact error texts.
 */
#include "client/package.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct packageTest : ::testing::Test {
  std::string dir;
  std::string path;
  std::vector<unsigned char> bytes;

  void SetUp() override {
    char tmpl[] = "/tmp/zav-package-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/rustdesk_zav.deb";
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<unsigned char>(i * 7));
  }
  void TearDown() override {
    removePackageFile();
    // The semicolon lets rm run even if chmod fails, and system() then reports rm's status.
    std::string cmd = "chmod -R u+w " + dir + "; rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(packageTest, WritesEveryByteWithMode0644AndRemovesOnRequest) {
  // The umask is process-wide, so it is fixed for the mode check and put back afterwards.
  mode_t old = umask(022);
  ASSERT_EQ(writePackageFile(path.c_str(), bytes), "");
  umask(old);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(contents(path), std::string(bytes.begin(), bytes.end()));
  removePackageFile();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(packageTest, ReplacesAPlantedLinkWithoutTouchingItsTarget) {
  std::string target = dir + "/precious";
  std::ofstream(target) << "keep me";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ASSERT_EQ(writePackageFile(path.c_str(), bytes), "");
  struct stat st {};
  // lstat does not follow links, so a link still in place would fail the regular-file check.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(contents(target), "keep me");
}

TEST_F(packageTest, ReplacesAnOldFileAndAnEmptyFolder) {
  std::ofstream(path) << "old";
  ASSERT_EQ(writePackageFile(path.c_str(), bytes), "");
  EXPECT_EQ(contents(path).size(), bytes.size());
  removePackageFile();
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(writePackageFile(path.c_str(), bytes), "");
  EXPECT_EQ(contents(path).size(), bytes.size());
}

TEST_F(packageTest, UnreplaceablePathReportsPathAndCause) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  std::ofstream(path + "/inside") << "x";
  EXPECT_EQ(writePackageFile(path.c_str(), bytes), "remove " + path + ": directory not empty");
  // Nothing exists to remove here, and that is no error: the failure is reported by the open step.
  std::string missing = dir + "/no/such/dir.deb";
  EXPECT_EQ(writePackageFile(missing.c_str(), bytes), "open " + missing + ": no such file or directory");
}

TEST_F(packageTest, FullDiskReportsAndLeavesNothingBehind) {
  std::string small = dir + "/small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  std::string mount = "mount -t tmpfs -o size=64k tmpfs " + small + " 2>/dev/null";
  if (system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  std::string target = small + "/rustdesk_zav.deb";
  // 300000 bytes cannot fit in 64k (65536 bytes), so the write fails partway and the partial file
  // must go.
  EXPECT_EQ(writePackageFile(target.c_str(), bytes), "write " + target + ": no space left on device");
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  std::string umount = "umount " + small;
  ASSERT_EQ(system(umount.c_str()), 0);
}

}  // namespace
