// Test helper: holds the write lock of a registry store as another program would, e.g. an
// editor with an open transaction. Opens FILE, begins a write transaction, creates READY once
// the lock is held, and keeps it until it is killed. Exit 1 when the lock cannot be taken.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: registry_lock_holder FILE READY\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  std::ofstream(argv[2]) << "locked\n";
  while (true) pause();
}
