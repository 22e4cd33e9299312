#include <cstdio>
int main() { std::puts("tallymed-admin"); return 0; }
