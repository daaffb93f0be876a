#!/usr/bin/perl
# The job done as durably as veskaro does it, in Perl: the lines of LIST
# that name a directory (exact host paths) written to a temporary file
# beside it, that file synced and renamed over the list, and the directory
# synced. The yardstick against which veskaro's own syncs and rename are
# weighed (bench/pair).
use strict;
use warnings;
use File::Basename qw(dirname);
use IO::Handle;

my $list = shift or die "usage: durable.pl LIST\n";
my $dir = dirname($list);
my $tmp = "$dir/okfile.tmp";
open(my $in, '<', $list) or die "$list: $!\n";
open(my $out, '>', $tmp) or die "$tmp: $!\n";
while (my $line = <$in>) {
  $line =~ s/\r?\n\z//;
  print $out "$line\r\n" if -d $line;
}
close($in);
$out->flush or die "$tmp: $!\n";
$out->sync or die "$tmp: $!\n";
close($out) or die "$tmp: $!\n";
rename($tmp, $list) or die "$list: $!\n";
opendir(my $d, $dir) or die "$dir: $!\n";
open(my $dh, '<', $dir) or die "$dir: $!\n";
$dh->sync or die "$dir: $!\n";
close($dh);
closedir($d);
