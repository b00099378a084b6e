// ccdlink: the command-line client.
#include "Client.h"

int main(int argc, char** argv) { return ccdlink::tools::RunClient({argv + 1, argv + argc}); }
