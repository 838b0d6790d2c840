/*
 * Tests how an install is located and whether the user gets a prompt, in layers. The first two
 * tests feed hand-written paths, mount lists and mountinfo text straight to the classifier, parser
 * and volume helpers. The last two build trees in a temporary directory and run check_location
 * over them, comparing the returned plan and what it writes to stderr. make_tree links those two:
 * it lays out a bundle and hands back the executable path from which the bundle is found again.
 */
#include <gtest/gtest.h>

#include "common/test_support.hpp"
#include "install/install.hpp"

namespace tobrel::install {
namespace {

// Arguments are positional: mount point, source, type, read-only. The first three are all strings,
// so swapping two would still compile.
Mount mount(std::string point, std::string source, std::string type, bool ro) {
  return Mount{std::move(point), std::move(source), std::move(type), ro};
}

TEST(InstallLocation, ClassifiesByWholeComponents) {
  // "/" and "/home" are ordinary mounts that hold many of the bundles below, so merely lying under
  // a mount must not make a path a disk image.
  const std::vector<Mount> mounts = {
      mount("/", "/dev/sda1", "ext4", false),
      mount("/home", "/dev/sda2", "ext4", false),
      mount("/media/ed/TOBREL", "/dev/loop3", "iso9660", true),
      mount("/tmp/.mount_TobrelAb12", "Tobrel-x86_64.AppImage", "fuse.Tobrel-x86_64.AppImage", true),
      mount("/home/ed/Downloads/img", "/dev/loop4", "squashfs", true),
  };
  struct Row {
    const char* bundle;
    std::optional<fs::path> home;
    InstallLocation expected;
  };
  const std::optional<fs::path> ed = fs::path("/home/ed");
  // Near misses guard against plain prefix matching: "/optional/Tobrel" begins with the characters
  // "/opt", but its first component is "optional", so it is other. Order counts too:
  // "/opt/AppTranslocation/Tobrel" is translocated although it lies under /opt. With no home, the
  // per-user Applications and Downloads rows fall to other.
  const Row rows[] = {
      {"/opt/Tobrel", ed, InstallLocation::applications},
      {"/opt/", ed, InstallLocation::applications},
      {"/optional/Tobrel", ed, InstallLocation::other},
      {"/home/ed/Applications/Tobrel", ed, InstallLocation::applications},
      {"/home/ed/ApplicationsX/Tobrel", ed, InstallLocation::other},
      {"/home/ed/Applications/Tobrel", std::nullopt, InstallLocation::other},
      {"/home/ed/Downloads/Tobrel", ed, InstallLocation::downloads},
      {"/home/ed/Downloads/Tobrel", std::nullopt, InstallLocation::other},
      {"/home/ed/DownloadsOld/Tobrel", ed, InstallLocation::other},
      {"/home/ed/Desktop/Tobrel", ed, InstallLocation::other},
      {"/var/folders/AppTranslocation/X/d/Tobrel", ed, InstallLocation::translocated},
      {"/opt/AppTranslocation/Tobrel", ed, InstallLocation::translocated},
      {"/var/AppTranslocationX/Tobrel", ed, InstallLocation::other},
      {"/media/ed/TOBREL/Tobrel", ed, InstallLocation::disk_image},
      {"/media/ed/TOBRELX/Tobrel", ed, InstallLocation::other},  // no such mount
      {"/tmp/.mount_TobrelAb12/Tobrel", ed, InstallLocation::disk_image},
      {"/home/ed/Downloads/img/Tobrel", ed, InstallLocation::disk_image},  // a volume before Downloads
  };
  for (const auto& row : rows)
    EXPECT_EQ(classify_install_location(row.bundle, row.home, mounts), row.expected) << row.bundle;
}

TEST(InstallLocation, MountinfoLinesAndImages) {
  // The number of tags before the lone "-" varies (shared:1, master:5 or none), so type and source
  // must be found from that separator, not from a fixed column. \040 is an octal escape for a
  // space in the mount point. The last line has no fields to read and is dropped, leaving five
  // mounts from six lines.
  auto mounts = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "90 22 7:3 / /media/ed/My\\040Disk ro,nosuid master:5 - iso9660 /dev/loop3 ro,nojoliet\n"
      "91 22 0:50 / /tmp/.mount_Tob rw,nosuid - fuse.Tobrel.AppImage Tobrel.AppImage ro,user_id=0\n"
      "92 22 8:17 / /media/ed/USB rw - vfat /dev/sdb1 rw\n"
      "93 22 0:51 / /mnt/share ro - fuse.sshfs ed@host: ro\n"
      "garbage\n");
  // Fatal on purpose, since the checks below index up to mounts[4].
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[1].mount_point, "/media/ed/My Disk");
  EXPECT_EQ(mounts[1].source, "/dev/loop3");
  EXPECT_TRUE(mounts[1].read_only);
  EXPECT_TRUE(mounts[2].read_only);  // read-only as a file system, whatever the mount says
  EXPECT_FALSE(mounts[0].read_only);

  struct Row {
    size_t index;
    bool volume, image;
  };
  // A volume need not be an image: the vfat stick is writable, and the sshfs share is read-only
  // and FUSE-typed, yet both are volumes only. The root file system is neither.
  for (auto [index, volume, image] : {Row{0, false, false}, Row{1, true, true}, Row{2, true, true},
                                      Row{3, true, false}, Row{4, true, false}}) {
    EXPECT_EQ(volume_of(fs::path(mounts[index].mount_point) / "Tobrel", mounts).has_value(), volume) << index;
    EXPECT_EQ(is_disk_image(mounts[index]), image) << index;
  }
  auto plan = disk_image_prompt("/media/ed/My Disk/Tobrel", mounts);
  EXPECT_EQ(plan.volume, fs::path("/media/ed/My Disk"));
  EXPECT_FALSE(plan.move);
  EXPECT_EQ(plan.informative_text, disk_image_text);
  // This path lies only under "/", which does not count as a volume, so the plan carries none.
  EXPECT_FALSE(disk_image_prompt("/somewhere/Tobrel", mounts).volume);
}

// An installed tree with its manifest, so the executable counts as bundled.
fs::path make_tree(const fs::path& bundle) {
  test::write_text(bundle / "bin" / "tobrel", "#!/bin/sh\n");
  // An empty manifest is enough, because the bundle check passes on its presence.
  test::write_text(bundle / std::string(manifest_name), "");
  return bundle / "bin" / "tobrel";
}

TEST(InstallLocation, CheckDecidesThePrompt) {
  test::TempDir root;
  const auto home = root / "home";
  struct Row {
    const char* name;
    fs::path bundle;
    std::vector<Mount> mounts;
    std::optional<fs::path> original;  // what the translocation lookup answers; none: it fails
    bool prompt;
    // This and the next three fields are compared only when prompt is true.
    fs::path source;
    std::string_view text;
    bool move;
    std::optional<fs::path> volume;
    // Empty means the log is not checked, not that nothing is logged.
    std::string log;
  };
  const auto vol = root / "vol";
  // "image" and "writable loop" share one path and both log disk-image, but only the read-only
  // squashfs prompts. For translocated bundles the resolved original decides the outcome: from
  // Downloads it gets the downloads text and becomes the source, from Applications there is no
  // prompt, and when unresolved the prompt stays but move is false.
  const Row rows[] = {
      {"downloads", home / "Downloads/Tobrel", {}, {}, true, home / "Downloads/Tobrel", downloads_text, true, {},
       "[install] location=downloads path=" + (home / "Downloads/Tobrel").string() + "\n"},
      {"desktop", home / "Desktop/Tobrel", {}, {}, false, {}, {}, false, {},
       "[install] location=other path=" + (home / "Desktop/Tobrel").string() + "\n"},
      {"applications", home / "Applications/Tobrel", {}, {}, false, {}, {}, false, {},
       "[install] location=applications path=" + (home / "Applications/Tobrel").string() + "\n"},
      {"image", vol / "Tobrel", {mount(vol.string(), "/dev/loop0", "squashfs", true)}, {}, true, vol / "Tobrel",
       disk_image_text, false, vol, "[install] location=disk-image path=" + (vol / "Tobrel").string() + "\n"},
      {"writable loop", vol / "Tobrel", {mount(vol.string(), "/dev/loop0", "ext4", false)}, {}, false, {}, {}, false, {},
       "[install] location=disk-image path=" + (vol / "Tobrel").string() + "\n[install] " + (vol / "Tobrel").string() +
           " is a volume, not a disk image — left alone\n"},
      {"translocated", root / "AppTranslocation/x/Tobrel", {}, {}, true, root / "AppTranslocation/x/Tobrel",
       elsewhere_text, false, {},
       "[install] translocation original unresolved: SecTranslocate functions not found\n[install] location=translocated "
       "path=" + (root / "AppTranslocation/x/Tobrel").string() + "\n"},
      {"translocated from downloads", root / "AppTranslocation/y/Tobrel", {}, home / "Downloads/Tobrel", true,
       home / "Downloads/Tobrel", downloads_text, true, {},
       "[install] location=translocated path=" + (root / "AppTranslocation/y/Tobrel").string() +
           " original=" + (home / "Downloads/Tobrel").string() + "\n"},
      {"translocated from elsewhere", root / "AppTranslocation/z/Tobrel", {}, root / "else/Tobrel", true,
       root / "else/Tobrel", elsewhere_text, true, {}, ""},
      {"translocated from applications", root / "AppTranslocation/w/Tobrel", {}, home / "Applications/Tobrel", false,
       {}, {}, false, {}, ""},
  };
  for (const auto& row : rows) {
    LocationInputs in{make_tree(row.bundle), home, row.mounts};
    bool real_lookup = !row.original;
    // Rows without an original keep the default lookup, whose failure message is part of the
    // expected log. The lambda holds row by reference, which lasts as long as this pass.
    if (!real_lookup) in.resolve_original = [&](const fs::path&) -> Result<std::optional<fs::path>> { return row.original; };
    testing::internal::CaptureStderr();
    auto plan = check_location(in);
    // Ends the capture before anything can leave the pass, as gtest allows only one stderr capture
    // at a time.
    auto log = testing::internal::GetCapturedStderr();
    if (!row.log.empty()) {
      EXPECT_EQ(log, row.log) << row.name;
    }
    // A mismatch ends the whole test, so later rows do not run; plan is dereferenced below.
    ASSERT_EQ(plan.has_value(), row.prompt) << row.name;
    if (!plan) continue;
    EXPECT_EQ(plan->source, row.source) << row.name;
    EXPECT_EQ(plan->informative_text, row.text) << row.name;
    EXPECT_EQ(plan->move, row.move) << row.name;
    EXPECT_EQ(plan->volume, row.volume) << row.name;
  }
}

TEST(InstallLocation, OnlyAnInstalledTreeIsBundled) {
  test::TempDir root;
  EXPECT_EQ(bundle_of_executable(make_tree(root / "Tobrel")), root / "Tobrel");
  test::write_text(root / "build" / "tobrel", "");
  EXPECT_FALSE(bundle_of_executable(root / "build" / "tobrel"));  // a build run in place
  test::write_text(root / "Other" / "bin" / "tobrel", "");
  EXPECT_FALSE(bundle_of_executable(root / "Other" / "bin" / "tobrel"));  // no manifest
  // Two levels up from here is the root directory, which must not be taken for a bundle.
  EXPECT_FALSE(bundle_of_executable("/bin/tobrel"));
  LocationInputs in{root / "build" / "tobrel", root / "home", {}};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(check_location(in));
  // Unlike the desktop row above, which logs its location without prompting, an unbundled
  // executable gets no location line at all.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // never prompted, nothing logged
}

}  // namespace
}  // namespace tobrel::install
