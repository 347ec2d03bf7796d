// A library that answers sf_version_string and has none of the reading
// functions: the binding must refuse it.
extern "C" __attribute__((visibility("default"))) const char* sf_version_string()
{
    return "libsndfile-1.0.0-incomplete";
}
