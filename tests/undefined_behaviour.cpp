// Undefined behaviour on purpose: built with the sanitizers, it must end here, not go on.
#include <climits>

int main() {
    volatile int largest = INT_MAX;
    const int past = largest + 1;
    return past == 0 ? 1 : 0;
}
