#pragma once
namespace tandrel_free { int main(int argc, char** argv); }
