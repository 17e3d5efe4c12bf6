/*
 * The program's entry point, which hands all work to the app's Main.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return glyphwick::app::Main(argc, argv); }
