// The kernels' thread limit, for threadpoolctl (the package registers a controller for it on
// import): threadpoolctl finds a library's controls among the process's shared libraries by file
// name and calls them by symbol, so they are plain C functions of quib._native, exported under
// names of their own. threadpoolctl calls them without the interpreter's lock, so they do not read
// the environment themselves: the controller hands them OMP_NUM_THREADS as Python reads it.
#include <quib/kernels/common.hpp>

extern "C" {

__attribute__((visibility("default"))) void quib_take_thread_environment(const char *omp_num_threads) {
  quib::kernels::take_thread_environment(omp_num_threads);
}

__attribute__((visibility("default"))) int quib_get_num_threads() {
  return int(quib::kernels::thread_limit());
}

__attribute__((visibility("default"))) void quib_set_num_threads(int threads) {
  quib::kernels::set_thread_limit(unsigned(threads < 1 ? 1 : threads));
}

}  // extern "C"
