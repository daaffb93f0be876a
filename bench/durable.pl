#!/usr/bin/perl
# The list cleaned as durably as veskaro does it, in a Perl script a sysop
# could write: the kept lines into a temporary file beside the list, that
# file synced, renamed over the list, and the directory synced.
#   perl bench/durable.pl LIST
use strict;
use warnings;
use Fcntl qw(O_WRONLY O_CREAT O_EXCL O_RDONLY O_DIRECTORY);
use File::Basename qw(dirname);
use IO::Handle;

my $list = shift @ARGV or die "usage: durable.pl LIST\n";
my $tmp = "$list.tmp";
open(my $in, '<', $list) or die "$list: $!\n";
sysopen(my $out, $tmp, O_WRONLY | O_CREAT | O_EXCL, 0644) or die "$tmp: $!\n";
while (<$in>) {
  s/\r?\n\z//;
  print $out "$_\r\n" if -d;
}
close $in;
$out->flush or die "$tmp: $!\n";
$out->sync or die "$tmp: $!\n";
close $out or die "$tmp: $!\n";
rename $tmp, $list or die "$list: $!\n";
sysopen(my $dir, dirname($list), O_RDONLY | O_DIRECTORY) or die "$list: $!\n";
$dir->sync or die "$list: $!\n";
close $dir;
