// veskaro: cleans a FrontDoor directory list.
int main() { return 0; }
