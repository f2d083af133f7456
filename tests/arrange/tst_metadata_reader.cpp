// An empty program entry point that runs nothing and returns 0.
int main(){}
