#!/usr/bin/perl
# SPDX-License-Identifier: Apache-2.0
# Writes two captures of mutated packets for the dissector fuzzing (fuzz/dissector.sh):
#   perl fuzz/mutate_captures.pl SEED COUNT DIR
# DIR/user0.pcap: COUNT packets of the tools' capture format (link type DLT_USER0, the header of
# tools/common/capture_header.h, then the bytes), and DIR/tcp.pcap: COUNT TCP segments of one
# connection to port 5020 (raw IPv4). Each starts from a sound frame of every command, with the
# right sum, and is mutated: bytes changed, inserted, dropped, cut, repeated, spliced with another,
# header fields and link names of any value. Only perl-base is used (it is on every Debian).
use strict;
use warnings;

my ($seed, $count, $dir) = @ARGV;
die "usage: mutate_captures.pl SEED COUNT DIR\n" unless defined $dir;
srand($seed);

sub framed {
    my ($text) = @_;
    my $head = "\x02" . $text;
    my $sum = 0;
    $sum = ($sum + ord($_)) % 256 for split //, $head;
    return $head . sprintf("%02X", $sum) . "\x03";
}

# Sound frames: every command, its replies, refusals, mixed reads of many groups and word counts.
my @frames = map { framed($_) } (
    "014604R00100", "01460000100020003FFFF", "01464", "014702R0010200050006", "01470",
    "014403X0003", "01440101", "014503M0010101", "01450", "01423Y0005", "01424X0001", "01420",
    "011503" . "02>0064" . "01000000" . "01|0000", "011500001000200030004",
    "0115" . "00" . ("01>0000" x 256), "01150" . ("0001" x 300), "011501" . "00=0000",
    "0A4604DRC0200", "0a460000100020003FFFF", "FF46020WX0000", "01460" . ("7" x 400),
);
my @noise = ("", "x", "\x03", "\x02", "\x02\x02\x03", "  ", "\r\n", "\x00\xFF", "0123456789ABCDEF");

sub random_bytes {
    my ($n) = @_;
    return join "", map { chr(int(rand(256))) } 1 .. $n;
}

sub mutate {
    my ($bytes) = @_;
    my $rounds = 1 + int(rand(4));
    for (1 .. $rounds) {
        my $len = length $bytes;
        my $at = $len ? int(rand($len)) : 0;
        my $kind = int(rand(9));
        if ($kind == 0 && $len) { substr($bytes, $at, 1) = chr(int(rand(256))) }
        elsif ($kind == 1 && $len) { substr($bytes, $at, 1) = chr(ord(substr($bytes, $at, 1)) ^ (1 << int(rand(8)))) }
        elsif ($kind == 2) { substr($bytes, $at, 0) = random_bytes(1 + int(rand(8))) }
        elsif ($kind == 3 && $len) { substr($bytes, $at, 1 + int(rand(8))) = "" }
        elsif ($kind == 4) { $bytes = substr($bytes, 0, $at) }
        elsif ($kind == 5) { $bytes .= $frames[int(rand(@frames))] }
        elsif ($kind == 6) { substr($bytes, $at, 0) = $noise[int(rand(@noise))] }
        elsif ($kind == 7 && $len) { my $piece = substr($bytes, $at, 1 + int(rand(16))); substr($bytes, $at, 0) = $piece x (1 + int(rand(20))) }
        elsif ($kind == 8 && $len) { substr($bytes, $at, 1) = (qw(0 9 A F a f G : ; < = > ? |), "\x02", "\x03")[int(rand(16))] }
    }
    return $bytes;
}

sub next_bytes {
    my $pick = rand();
    return $noise[int(rand(@noise))] . random_bytes(int(rand(40))) if $pick < 0.05;
    my $bytes = $frames[int(rand(@frames))];
    return rand() < 0.15 ? $bytes : mutate($bytes);
}

sub pcap_file {
    my ($path, $link_type, @packets) = @_;
    open(my $out, ">:raw", $path) or die "cannot write $path: $!\n";
    print $out pack("VvvVVVV", 0xa1b2c3d4, 2, 4, 0, 0, 262144, $link_type);
    my $t = 1798640000 * 1000000;
    for my $packet (@packets) {
        $t += int(rand(5000));
        print $out pack("VVVV", int($t / 1000000), $t % 1000000, length $packet, length $packet), $packet;
    }
    close($out) or die "cannot write $path: $!\n";
}

# The tools' captures: a header of mostly sound values, sometimes any; a few links.
my @user0;
for (1 .. $count) {
    my $direction = rand() < 0.9 ? int(rand(2)) : int(rand(256));
    my $kind = rand() < 0.9 ? int(rand(2)) : int(rand(256));
    my $content = rand() < 0.9 ? int(rand(5)) : int(rand(256));
    my $flags = rand() < 0.8 ? int(rand(2)) : int(rand(256));
    my $name = ("A", "127.0.0.1:5020", "/dev/ttyUSB0", "tcp#1", "", "line with blanks", random_bytes(int(rand(20))))[int(rand(7))];
    my $version = rand() < 0.97 ? 1 : int(rand(256));
    my $packet = pack("CCCCCC", $version, $direction, $kind, $content, $flags, length $name) . $name . next_bytes();
    $packet = substr($packet, 0, int(rand(length $packet))) if rand() < 0.03;  # a header cut short
    push @user0, $packet;
}
pcap_file("$dir/user0.pcap", 147, @user0);

# TCP: segments of one connection, each direction's sequence numbers running on, bytes mutated
# and cut at any point (so that frames span segments), sometimes held over many segments.
my ($host_seq, $plc_seq) = (1000, 5000);
my @tcp;
my %pending = (0 => "", 1 => "");
for (1 .. $count) {
    my $to_plc = rand() < 0.5 ? 1 : 0;
    my $bytes = $pending{$to_plc} . next_bytes();
    my $cut = rand() < 0.3 ? int(rand(length($bytes) + 1)) : length $bytes;
    $pending{$to_plc} = substr($bytes, $cut);
    $bytes = substr($bytes, 0, $cut);
    $bytes = "\x02" . ("7" x (100 + int(rand(3000)))) if rand() < 0.02;  # a frame never ended
    next if $bytes eq "";
    my ($src, $dst) = $to_plc ? (0x7f000001, 0x7f000002) : (0x7f000002, 0x7f000001);
    my ($sport, $dport) = $to_plc ? (40000, 5020) : (5020, 40000);
    my ($seq, $ack) = $to_plc ? ($host_seq, $plc_seq) : ($plc_seq, $host_seq);
    my $ip = pack("CCnnnCCnNN", 0x45, 0, 40 + length $bytes, 0, 0x4000, 64, 6, 0, $src, $dst)
        . pack("nnNNCCnnn", $sport, $dport, $seq, $ack, 0x50, 0x18, 65535, 0, 0) . $bytes;
    if ($to_plc) { $host_seq = ($host_seq + length $bytes) % 4294967296 } else { $plc_seq = ($plc_seq + length $bytes) % 4294967296 }
    push @tcp, $ip;
}
pcap_file("$dir/tcp.pcap", 101, @tcp);
