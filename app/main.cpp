// veskaro: cleans a FrontDoor directory list.
#include "app/start.h"

int main(int argc, char** argv) { return veskaro::VeskaroMain(argc, argv); }
