// A program of the lower folders alone, every object of theirs linked in:
// a call of a lower folder into a higher one fails its link.
int main() { return 0; }
