// ServerSettings: everything the kxd command line and environment decide,
// gathered once at start-up (environment first, then flags over it) and
// passed read-only to the mode that runs.
#pragma once

#include "support/strbuf.h"

struct ServerSettings {
  // Where and how the database and logs live.
  StrBuf root = ".";           // KXROOT, -r
  StrBuf journal = "journal";  // KXJOURNAL, -J
  bool journalOff = false;     // journal "off" from either source
  StrBuf log;                  // KXLOG, -L: empty = stderr, "syslog" = syslog
  StrBuf audit;                // KXAUDIT, -A: empty = no audit log

  // Network service.
  StrBuf port = "1666";  // KXPORT, -p; -i forces "rsh"
  StrBuf authPort;       // KXAUTH, -a: empty = no forwarding
  int threading = 1;     // 0 single (-f), 1 fork per connection, 2 daemon (-d)
  int quiet = 0;         // -i sets 1, -q adds 1
  bool inetd = false;    // -i
  int caseMode = 0;      // -C n

  // Offline operations.
  StrBuf command;        // -c cmd
  bool metaDump = false; // -m
  StrBuf journalOp;      // -j op (empty when not given)
  StrBuf maintOp;        // -x op (empty when not given)
  int batchSize = 5000;  // -b n, for -jr
  bool force = false;    // -f, passed to -jr as its force flag
  bool gzip = false;     // -z
  int dumpLevel = -1;    // -p level with -jd (-1 = current schema)
  bool hasPortFlag = false;  // -p was given

  // Bounds on what one peer can make the server wait for or hold
  // (KXLIMITS, words "name=value"; times in seconds, 0 = no bound).
  int handshakeSecs = 60;           // handshake: the client's first message
  int idleSecs = 3600;              // idle: between commands
  int closeWaitSecs = 30;           // closewait: for the peer to close
  int sendWaitSecs = 3600;          // sendwait: for the peer to take a byte sent
  long long maxMessage = 104857600; // maxmessage: a message body, an upload
  int maxVars = 1000000;            // maxvars: variables of one message
  // maxunauth: a message body before a command of the connection has
  // passed authentication and the rights check (at most maxmessage).
  long long maxUnauthMessage = 16777216;
  // maxconnections: served at once in all; maxperaddress: served at once
  // for one peer address (0: no bound).  A connection over either is
  // closed before a process is made for it.
  int maxConnections = 1024;
  int maxPerAddress = 64;
  bool absoluteMaps = false;        // absolutemaps=1: depot Maps may be absolute

  const char* JournalOrNull() const { return journalOff ? nullptr : journal.Text(); }
};
