#include "platform/files/beneath.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "posix/unique_fd.h"
#include "tests/kit/temp_drive.h"

namespace talvo::platform {
namespace {

using posix::UniqueFd;

// A path is opened beneath the root only when no link stands anywhere on
// its way: a directory swapped for a link, inward or outward, stops the
// call, and nothing leads above the root.
TEST(Beneath, OpensNothingThroughALinkOrAboveTheRoot) {
  testkit::TempDrive drive;
  testkit::TempDrive outside;
  drive.write("dir/file", "inside");
  outside.write("file", "outside");
  std::filesystem::create_symlink(outside.root(), drive.path("swapped"));
  std::filesystem::create_symlink(drive.path("dir"), drive.path("inward"));
  std::filesystem::create_symlink(drive.path("dir/file"), drive.path("dir/alias"));
  UniqueFd root(::open(drive.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);

  UniqueFd file(openBeneath(root.get(), "dir/file", O_RDONLY));
  EXPECT_TRUE(file);
  UniqueFd itself(openBeneath(root.get(), "", O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(itself);
  for (const char* path : {"swapped/file", "inward/file", "dir/alias", "../file", "dir/../../file", "/etc/passwd"}) {
    errno = 0;
    UniqueFd refused(openBeneath(root.get(), path, O_RDONLY));
    EXPECT_FALSE(refused) << path;
    EXPECT_TRUE(errno == ELOOP || errno == EXDEV) << path << ": " << errno;
  }
  auto parent = openParentBeneath(root.get(), "swapped/file");
  EXPECT_FALSE(parent.fd);
  auto good = openParentBeneath(root.get(), "dir/new");
  EXPECT_TRUE(good.fd);
  EXPECT_EQ(good.leaf, "new");
}

}  // namespace
}  // namespace talvo::platform
