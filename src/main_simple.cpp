// Placeholder entry; replaced by the real start-up code.
int main() { return 0; }
