// The host executable: everything happens in Run().
#include <exception>
#include <iostream>

#include "lib.h"

int main() {
  try {
    return vetrio::Run();
  } catch (const std::exception& error) {
    std::cerr << "vetrio: " << error.what() << '\n';
    return 1;
  }
}
