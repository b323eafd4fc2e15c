"""quib: validate machine-learning models on tabular data."""

__version__ = "0.1.0"


def _register_kernel_threads():
    """Makes the native kernels' threads known to threadpoolctl, as one pool that
    ``threadpool_info()`` lists and ``threadpool_limits()`` bounds.

    threadpoolctl looks for a pool's controls among the shared libraries loaded in the process; the
    kernels' are in the library of quib._native, and every extension module's kernels obey them (one
    pool and one limit for the process), also in a session that never imports quib._native. So that
    library is loaded with the package: loading it runs no module code and starts no thread (the
    pool starts on the first call that shares its work)."""
    import ctypes
    import importlib.util
    import os

    import threadpoolctl

    class KernelThreads(threadpoolctl.LibController):
        """``num_threads`` is what a parallel call of the kernels may use now: the fewest of the
        processors the process may run on, ``OMP_NUM_THREADS`` and the limit set here."""

        user_api = "quib"
        internal_api = "quib"
        filename_prefixes = ("_native",)
        check_symbols = ("quib_get_num_threads", "quib_set_num_threads")  # none in another library's _native

        def get_num_threads(self):
            value = os.environ.get("OMP_NUM_THREADS")
            self.dynlib.quib_take_thread_environment(None if value is None else value.encode())
            return self.dynlib.quib_get_num_threads()

        def set_num_threads(self, num_threads):
            self.get_num_threads()  # a limit is judged against the environment of now
            self.dynlib.quib_set_num_threads(int(num_threads))

        def get_version(self):
            return __version__

    ctypes.CDLL(importlib.util.find_spec(__name__ + "._native").origin)
    threadpoolctl.register(KernelThreads)


_register_kernel_threads()
