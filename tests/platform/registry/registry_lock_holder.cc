// Test helper: holds the write lock of a registry store as another program would, e.g. an
// editor with an open transaction. Opens FILE, begins a write transaction, writes its process id
// to READY (whole, by renaming) once the lock is held, and keeps the lock until it is killed.
// Exit 1 when the lock cannot be taken.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: registry_lock_holder FILE READY\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  const std::string ready = argv[2];
  std::ofstream(ready + ".part") << getpid() << "\n";
  if (std::rename((ready + ".part").c_str(), ready.c_str()) != 0) return 1;
  while (true) pause();
}
