// The drives file of --drives=FILE: both of its formats, every line the
// parser must refuse (with its line number), and the environment above it.
#include "platform/dos/drives_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace veskaro {
namespace {

// The home directories the cases may meet.
std::optional<std::string> Home(std::string_view user) {
  // Stands in for the system's accounts, so the expected paths don't depend on the machine the
  // test runs on. The empty key answers a bare "~", while "rel" and "empty" exist only to bring
  // out the refusals of a relative and of an empty home. std::less<> lets find() take the
  // string_view as it is, without building a std::string first.
  static const std::map<std::string, std::string, std::less<>> homes = {
      {"", "/home/fd"}, {"sysop", "/home/sysop"}, {"rel", "relative/home"}, {"empty", ""}};
  const auto found = homes.find(user);
  // A user not in the table, such as "nobody-here", has no home at all, which differs from
  // "empty", whose home is an empty string. The cases expect the same error for both.
  if (found == homes.end()) return std::nullopt;
  return found->second;
}

// "C=/x E=" (the letters named, in order; E declared absent), or
// "line N: error".
std::string Describe(const DrivesFileResult& result) {
  if (!result.ok) return "line " + std::to_string(result.line) + ": " + result.error;
  std::string out;
  for (std::size_t d = 0; d < result.drives.size(); ++d) {
    // An unset slot means the file never named the letter, while a set but empty string means it
    // was declared absent. Only the first is skipped: with an empty string at index 4 the loop
    // still writes "E=".
    if (!result.drives[d]) continue;
    if (!out.empty()) out += ' ';
    // Index 0 is A, so index 2 gives 'C'. Walking by index lists the drives in alphabetical order,
    // whatever their order in the file, and expected strings must be written that way.
    out += static_cast<char>('A' + d);
    out += '=';
    out += *result.drives[d];
  }
  return out;
}

struct Case {
  const char* name;
  // A std::string rather than a const char*, because the zero byte case needs its length kept: the
  // 11 bytes of "C=/srv\0dos\n" would otherwise end after the 6 of "C=/srv".
  std::string text;
  std::string expected;
};

// Taking the array by reference lets N be deduced, so a row added to a table is run without any
// count to update.
template <std::size_t N>
void CheckAll(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    // The whole text is compared, so rewording a parser message or shifting its line number fails
    // the case. EXPECT_EQ lets the remaining rows run after a failure, and the name tells which
    // row it was.
    EXPECT_EQ(Describe(ParseDrivesFile(c.text, Home)), c.expected) << c.name;
  }
}

TEST(DrivesFile, PlainLines) {
  const Case cases[] = {
      {"one drive", "C=/srv/dos\n", "C=/srv/dos"},
      {"no line end at the end", "C=/srv/dos", "C=/srv/dos"},
      {"comments, blank lines, CR LF, blanks, lower case",
       "# the sysop's drives\r\n\r\n  c = /srv/dos  \r\n\t# E is gone\r\nd=/srv/cd\r\n",
       "C=/srv/dos D=/srv/cd"},
      {"E= declares E absent", "C=/srv/dos\nE=\n", "C=/srv/dos E="},
      {"blanks after the = declare it absent too", "E=  \t\n", "E="},
      {"a path with blanks, a '#' and an '='", "C=/srv/my dos#1=a\n", "C=/srv/my dos#1=a"},
      {"~ is the user's home", "C=~/dos\nD=~\n", "C=/home/fd/dos D=/home/fd"},
      {"~user is that user's home", "C=~sysop/dos\n", "C=/home/sysop/dos"},
      {"the same path twice, spelled two ways", "C=/srv/dos\nC=/srv//dos/\n", "C=/srv/dos"},
      {"absent twice", "E=\nE=\n", "E="},
      {"every letter", "A=/a\nz=/z\n", "A=/a Z=/z"},
      {"the root", "C=/\n", "C=/"},

      {"a line that is no mapping", "C=/srv/dos\n/srv/files\n", "line 2: neither 'X=path' nor a comment"},
      {"a letter and a path without =", "C /srv/dos\n", "line 1: neither 'X=path' nor a comment"},
      {"two letters", "CD=/srv/dos\n", "line 1: a bad drive letter 'CD' (one of A to Z before the '=')"},
      {"a digit", "1=/srv/dos\n", "line 1: a bad drive letter '1' (one of A to Z before the '=')"},
      {"a colon after the letter", "C:=/srv/dos\n",
       "line 1: a bad drive letter 'C:' (one of A to Z before the '=')"},
      {"no letter", "=/srv/dos\n", "line 1: a bad drive letter '' (one of A to Z before the '=')"},
      {"a relative path", "# x\nC=dos\n", "line 2: 'dos' is a relative path: give an absolute one"},
      {"a home that is relative", "C=~rel/dos\n",
       "line 1: 'relative/home/dos' is a relative path: give an absolute one"},
      {"no such user", "C=~nobody-here/dos\n",
       "line 1: no home directory to put in the place of '~nobody-here'"},
      {"an empty home", "C=~empty\n", "line 1: no home directory to put in the place of '~empty'"},
      {"a letter given twice", "C=/srv/dos\n\nc=/srv/other\n",
       "line 3: drive C: is given twice, as '/srv/dos' on line 1 and as '/srv/other'"},
      {"absent and then a path", "E=\nE=/srv/e\n",
       "line 2: drive E: is given twice, as absent on line 1 and as '/srv/e'"},
      {"the first error is the one told", "C=dos\n1=/x\n",
       "line 1: 'dos' is a relative path: give an absolute one"},
      {"a zero byte", std::string("C=/srv\0dos\n", 11), "line 1: a zero byte in the line"},
      {"an empty file", "", "line 0: no drive is given in it"},
      {"comments only", "# nothing yet\n\n", "line 0: no drive is given in it"},
  };
  CheckAll(cases);
}

TEST(DrivesFile, DosboxConfiguration) {
  const Case cases[] = {
      {"a whole configuration",
       "# This is the configuration file for DOSBox.\n"
       "[sdl]\nfullscreen=false\noutput=opengl\n\n"
       "[dosbox]\nmachine=svga_s3\nmemsize=16\n\n"
       "[autoexec]\n# Lines in this section will be run at startup.\n"
       "@echo off\nmount c ~/dos\nmount d /media/cdrom -t cdrom\n"
       "mount e \"/srv/my files\" -freesize 1000\nc:\ncd \\fd\nfd.bat\n",
       "C=/home/fd/dos D=/media/cdrom E=/srv/my files"},
      {"settings of other sections are not drives",
       "[dosbox]\nc=/not/a/drive\n[autoexec]\nmount d /srv/d\n", "D=/srv/d"},
      {"a mount in another section is not run", "[dos]\nmount c /srv/x\n[autoexec]\nmount d /srv/d\n",
       "D=/srv/d"},
      {"a file of mount commands is one [autoexec]", "mount c /srv/dos\r\nmount d /srv/cd -t cdrom\r\n",
       "C=/srv/dos D=/srv/cd"},
      {"case, @ and a colon after the letter", "[AutoExec]\nMOUNT C /srv/dos\n@Mount d: /srv/cd\n",
       "C=/srv/dos D=/srv/cd"},
      {"options before the letter and after the path",
       "[autoexec]\nmount -t cdrom d /media/cd -label FDCD -usecd 0 -ioctl\n", "D=/media/cd"},
      {"other types and flags",
       "[autoexec]\nmount a /srv/floppy -t floppy\nmount c /srv/dos -t dir -nocachedir -size 512,127,16513,1700\n",
       "A=/srv/floppy C=/srv/dos"},
      {"a quoted letter and a path quoted in part", "[autoexec]\nmount \"c\" /srv/\"my dos\"\n",
       "C=/srv/my dos"},
      {"image mounts and other commands map nothing",
       "[autoexec]\nimgmount d /srv/cd.iso -t iso\nrem mount e /srv/e\nset PATH=Z:\\;C:\\FD\nmount c /srv/dos\n",
       "C=/srv/dos"},
      {"two [autoexec] sections", "[autoexec]\nmount c /srv/dos\n[sdl]\n[ autoexec ]\nmount d /srv/cd\n",
       "C=/srv/dos D=/srv/cd"},
      {"~user", "[autoexec]\nmount c ~sysop\n", "C=/home/sysop"},
      {"the same mount twice", "mount c /srv/dos\nmount c /srv/dos/\n", "C=/srv/dos"},

      {"a mount without a path", "[autoexec]\nmount c\n", "line 2: a mount without a path"},
      {"a mount with an empty path", "[autoexec]\nmount c \"\"\n", "line 2: a mount without a path"},
      {"a mount alone", "[autoexec]\nmount\n", "line 2: a mount without a drive letter and a path"},
      {"options only", "[autoexec]\nmount -t cdrom\n", "line 2: a mount without a drive letter and a path"},
      {"two letters", "[autoexec]\nmount cd /srv/dos\n", "line 2: a bad drive letter 'cd'"},
      {"a digit", "[autoexec]\nmount 1 /srv/dos\n", "line 2: a bad drive letter '1'"},
      {"a relative path", "[autoexec]\nmount c dos\n", "line 2: 'dos' is a relative path: give an absolute one"},
      {"a path with a blank, unquoted", "[autoexec]\nmount c /srv/my dos\n",
       "line 2: more than one path ('dos'): a path with blanks is written in quotes"},
      {"an unended quote", "[autoexec]\nmount c \"/srv/my dos\n", "line 2: a quote without its end"},
      {"an overlay", "[autoexec]\nmount c /srv/dos\nmount c /srv/over -t overlay\n",
       "line 3: an overlay mount ('-t overlay') is not understood"},
      {"an unknown type", "[autoexec]\nmount c /srv/dos -t net\n", "line 2: an unknown mount type 'net'"},
      {"an option without its value", "[autoexec]\nmount c /srv/dos -freesize\n",
       "line 2: the mount option '-freesize' without its value"},
      {"an unknown option", "[autoexec]\nmount c /srv/dos -fast\n", "line 2: an unknown mount option '-fast'"},
      {"an unmount", "[autoexec]\nmount c /srv/dos\nmount -u c\n",
       "line 3: an unmount ('mount -u') is not understood: give the drives as they end up"},
      {"no such user", "[autoexec]\nmount c ~nobody-here/dos\n",
       "line 2: no home directory to put in the place of '~nobody-here'"},
      {"a letter mounted twice", "[autoexec]\nmount c /srv/dos\r\n@echo off\r\nmount C /srv/other\r\n",
       "line 4: drive C: is given twice, as '/srv/dos' on line 2 and as '/srv/other'"},
      {"a header without its ]", "[sdl]\nfullscreen=false\n[autoexec\nmount c /srv/dos\n",
       "line 3: a section header without its ']'"},
      {"a plain line among the mounts", "C=/srv/dos\nmount d /srv/cd\n",
       "line 1: an 'X=path' line among DOSBox's commands (the file is read as DOSBox's)"},
      {"a plain line in [autoexec]", "[autoexec]\nmount d /srv/cd\nC = /srv/dos\n",
       "line 3: an 'X=path' line among DOSBox's commands (the file is read as DOSBox's)"},
      {"no [autoexec]", "[sdl]\nfullscreen=false\n", "line 0: no drive is mounted in its [autoexec] section"},
      {"an [autoexec] without a mount", "[autoexec]\nimgmount c /srv/hd.img\nc:\n",
       "line 0: no drive is mounted in its [autoexec] section"},
  };
  CheckAll(cases);
}

TEST(DrivesFile, HomeIsAskedOnlyForATilde) {
  int asked = 0;
  // Wraps Home to count its calls; the answers stay the same.
  const HomeLookup counting = [&](std::string_view user) {
    ++asked;
    return Home(user);
  };
  // The tilde in "/srv/~cd" isn't at the start of the path, so it is an ordinary character: it
  // stays in the result and no home is looked up.
  EXPECT_EQ(Describe(ParseDrivesFile("C=/srv/dos\nD=/srv/~cd\n", counting)), "C=/srv/dos D=/srv/~cd");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(Describe(ParseDrivesFile("C=~/dos\n", counting)), "C=/home/fd/dos");
  // The count runs on from the first parse, which left it at 0, so 1 means the second parse asked
  // exactly once.
  EXPECT_EQ(asked, 1);
}

// The environment is above the file: a drive variable it sets, to a
// directory or to nothing, is its own; the file fills in the letters it
// leaves unset; every other name is the environment's alone.
TEST(DrivesFile, TheEnvironmentWinsOverTheFile) {
  // E is present with an empty value, which must not be taken for a variable that isn't set.
  const std::map<std::string, std::string> set = {
      {"VESKARO_DRIVE_C", "/env/c"}, {"VESKARO_DRIVE_E", ""}, {"VESKARO_PRINTER", "/dev/null"}};
  // The return type is spelled out because the two returns, std::nullopt and a std::string, would
  // not deduce to one type. The map is captured by reference and so has to outlive the lookups
  // that use it.
  const EnvironmentLookup environment = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = set.find(name);
    if (found == set.end()) return std::nullopt;
    return found->second;
  };
  DriveMap file;
  // Slots are counted from A, so 2 is C. C and E clash with the environment, D and F are in the
  // file alone, and G at index 6 stays unset.
  file[2] = "/file/c";
  file[3] = "/file/d";
  file[4] = "/file/e";
  // Assigning an empty string sets the slot, which declares F absent; leaving it alone would mean
  // the file says nothing about F.
  file[5] = "";
  const EnvironmentLookup lookup = WithDriveMap(environment, file);
  // The value is optional so that "set to nothing" and "not set" compare as different: an empty
  // string never equals std::nullopt. The last three names are near misses of a drive variable.
  // "DD" would wrongly find /file/d if only the first letter after the prefix were read, and a
  // lower case 'd' minus 'A' is 35, well past the 25 of Z.
  struct Expect {
    const char* name;
    std::optional<std::string> value;
  } expected[] = {
      {"VESKARO_DRIVE_C", "/env/c"},     // both: the environment's
      {"VESKARO_DRIVE_D", "/file/d"},    // the file's alone
      {"VESKARO_DRIVE_E", ""},           // declared absent in the environment
      {"VESKARO_DRIVE_F", ""},           // declared absent in the file
      {"VESKARO_DRIVE_G", std::nullopt}, // in neither
      {"VESKARO_PRINTER", "/dev/null"},
      {"VESKARO_DRIVE_d", std::nullopt},
      {"VESKARO_DRIVE_", std::nullopt},
      {"VESKARO_DRIVE_DD", std::nullopt},
  };
  for (const Expect& e : expected) EXPECT_EQ(lookup(e.name), e.value) << e.name;
}

}  // namespace
}  // namespace veskaro
