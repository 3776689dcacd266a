// Where the installer log lives: the system temporary folder joined with "Zorvane" and "Mirolan".
#pragma once

#include <filesystem>

std::filesystem::path LogFolder();
