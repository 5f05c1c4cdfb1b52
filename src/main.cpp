#include "app/setup.h"

int main() { return app::run_main(); }
