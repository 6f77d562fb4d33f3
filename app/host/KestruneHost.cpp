#include <cstdio>

int main() {
    std::puts("kestrune-host: the session server is not built yet; the wire format, messages and TLS listener are.");
    return 0;
}
