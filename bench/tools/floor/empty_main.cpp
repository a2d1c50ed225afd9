// Does nothing: what starting a program costs before it runs any code of its
// own (with the libraries it is linked with, the dynamic loader's share).
int main() { return 0; }
