// The process entry point of programs built on the class layer.
#include <afx.h>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}
