// A second process on install_states.db, playing the store's part in the table tests.
//   install_states_peer DB put PKGNAME JSON   writes a row as the store does
//   install_states_peer DB dump               prints "pkgname<TAB>json" per row, in id order
//   install_states_peer DB mode               prints the journal mode
//   install_states_peer DB hold MS            takes the write lock, prints "held", keeps it MS
// Exit 0, or 1 with the error on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DB put|dump|mode|hold ...\n", argv[0]);
    return 1;
  }
  try {
    SQLite::Database db(argv[1], SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
    const std::string command = argv[2];
    if (command == "put" && argc == 5) {
      db.exec("CREATE TABLE IF NOT EXISTS install_states(id INTEGER PRIMARY KEY AUTOINCREMENT,"
              "package_name varchar(256) unique,install_state TEXT)");
      db.exec("PRAGMA journal_mode=WAL");
      SQLite::Statement put(db, "REPLACE INTO install_states (package_name,install_state) "
                                "VALUES (?,?)");
      put.bind(1, argv[3]);
      put.bind(2, argv[4]);
      put.exec();
    } else if (command == "dump") {
      SQLite::Statement rows(db, "SELECT package_name,install_state FROM install_states "
                                 "ORDER BY id");
      while (rows.executeStep()) {
        std::printf("%s\t%s\n", rows.getColumn(0).getString().c_str(),
                    rows.getColumn(1).getString().c_str());
      }
    } else if (command == "mode") {
      SQLite::Statement mode(db, "PRAGMA journal_mode");
      if (mode.executeStep()) std::printf("%s\n", mode.getColumn(0).getString().c_str());
    } else if (command == "hold" && argc == 4) {
      db.exec("BEGIN IMMEDIATE");
      std::printf("held\n");
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
      db.exec("COMMIT");
    } else {
      std::fprintf(stderr, "unknown command\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
