#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# One attachment through Perl's DBD::Firebird (Debian's libdbd-firebird-perl,
# over the system's libfbclient), driven by tests/client/plan.py: it runs
# each statement it is sent with its parameters bound and answers with the
# rows or the error, as a Perl program sees them. It judges nothing.
#
#   perl dbd_firebird.pl DATABASE
#
# The environment gives QUARVEL_CLIENT_PORT, _USER and _PASSWORD_FILE (the
# server on 127.0.0.1 and the user to log in as). The connection is UTF8,
# with ib_enable_utf8, so strings arrive as Perl characters. Standard input
# holds one JSON request a line, {"sql": ..., "params": [...]} (null binds
# undef); each answer is one JSON line: first {"ready": true} or
# {"error": ...} for the attach, then {"rows": [[...], ...]} or
# {"error": ..., "stage": "prepare" | "execute" | "fetch"} per request.
# Every value is a string or null; a DOUBLE PRECISION is written with 17
# digits, so that it reads back exactly. Detaches at the end of the input.
use strict;
use warnings;
use DBI qw(:sql_types);
use JSON::PP;

my $json = JSON::PP->new->utf8->canonical;
$| = 1;
sub answer { print $json->encode($_[0]), "\n"; }

sub env {
  my $value = $ENV{"QUARVEL_CLIENT_$_[0]"};
  die "QUARVEL_CLIENT_$_[0] is not set (run through tests/client/plan.py)\n" unless defined $value;
  return $value;
}

my $database = shift @ARGV or die "usage: dbd_firebird.pl DATABASE\n";
open my $fh, '<', env('PASSWORD_FILE') or die "cannot read the password file: $!\n";
chomp(my $password = <$fh> // '');
close $fh;

my $port = env('PORT');
my $dbh = DBI->connect("dbi:Firebird:host=127.0.0.1;port=$port;db=$database;ib_charset=UTF8",
  env('USER'), $password,
  { RaiseError => 0, PrintError => 0, AutoCommit => 1, ib_enable_utf8 => 1 });
if (!$dbh) {
  answer({ error => $DBI::errstr // 'connect failed' });
  exit 0;
}
answer({ ready => JSON::PP::true });

my %floating = map { $_ => 1 } (SQL_DOUBLE, SQL_FLOAT, SQL_REAL);
while (my $line = <STDIN>) {
  my $request = $json->decode($line);
  my $sth = $dbh->prepare($request->{sql});
  if (!$sth) {
    answer({ error => $DBI::errstr, stage => 'prepare' });
    next;
  }
  if (!$sth->execute(@{ $request->{params} || [] })) {
    answer({ error => $sth->errstr, stage => 'execute' });
    next;
  }
  my @types = @{ $sth->{TYPE} || [] };
  my $rows = $sth->fetchall_arrayref;
  if ($sth->err) {
    answer({ error => $sth->errstr, stage => 'fetch' });
    next;
  }
  answer({ rows => [ map {
    my $row = $_;
    [ map { my $v = $row->[$_];
            !defined $v ? undef : $floating{ $types[$_] // 0 } ? sprintf('%.17g', $v) : "$v" } 0 .. $#$row ]
  } @$rows ] });
}
$dbh->disconnect;
