// ccdlink-server: serves a camera over TCP/IP.
#include "Server.h"

int main(int argc, char** argv) { return ccdlink::tools::RunServer({argv + 1, argv + argc}); }
