"""The AUC kernel against the metric on each bin's rows, bit for bit."""
import numpy as np
import pytest

from quib import _native as nat


def auc_by_bin(y, score, bin_of, nbins, whole=False):
    """nat.bin_auc on the rows sorted by ascending score."""
    order = np.argsort(score)
    return nat.bin_auc(y[order], score[order], bin_of[order], nbins, whole)


@pytest.mark.parametrize("scores", ["distinct", "rounded", "four values", "constant"])
def test_bin_auc_is_the_metric_of_every_bin_bit_for_bit(scores):
    from quib.metrics import auc

    rng = np.random.default_rng(3)
    for _ in range(40):
        n = int(rng.integers(1, 300))
        y = (rng.random(n) < rng.random()).astype(float)
        score = {"distinct": rng.random(n), "rounded": np.round(rng.random(n), 1),
                 "four values": rng.integers(0, 4, n).astype(float), "constant": np.full(n, 0.5)}[scores]
        nbins = int(rng.integers(1, 6))
        bin_of = rng.integers(-1, nbins, n)  # -1: in no bin; some bins end up empty or of one label
        got = auc_by_bin(y, score, bin_of, nbins)
        want = [auc(y[bin_of == k], score[bin_of == k]) for k in range(nbins)]
        np.testing.assert_array_equal(got, want)
        # the whole set's from the same walk, rows in no bin included
        np.testing.assert_array_equal(auc_by_bin(y, score, bin_of, nbins, whole=True), want + [auc(y, score)])


def test_bin_auc_leaves_labels_and_scores_it_does_not_take_to_the_metric():
    y, score = np.array([0.0, 0.0, 1.0, 1.0]), np.array([0.1, 0.4, 0.35, 0.8])
    assert auc_by_bin(y, score, np.zeros(4, dtype=np.int64), 1)[0] == 0.75
    assert auc_by_bin(np.array([0.0, 0.0, 2.0, 2.0]), score, np.zeros(4, dtype=np.int64), 1) is None
    assert auc_by_bin(y, np.array([0.1, np.nan, 0.35, 0.8]), np.zeros(4, dtype=np.int64), 1) is None
    # A row in no bin is not read: its NaN score (sorted last) changes nothing.
    got = auc_by_bin(np.append(y, 1.0), np.append(score, np.nan), np.array([0, 0, 0, 0, -1]), 1)
    assert got[0] == 0.75
    # ... unless the whole set is asked for, which reads every row
    assert auc_by_bin(np.append(y, 1.0), np.append(score, np.nan), np.array([0, 0, 0, 0, -1]), 1, whole=True) is None
    assert auc_by_bin(np.append(y, 2.0), np.append(score, 0.9), np.array([0, 0, 0, 0, -1]), 1, whole=True) is None


@pytest.mark.parametrize("scores, nbins", [("distinct", 7), ("rounded", 7), ("rounded", 1), ("distinct", 40),
                                           ("three values", 3)])
def test_bin_auc_on_many_rows_is_the_metric_bit_for_bit(scores, nbins):
    # Enough rows that the curves are walked on threads; ties across bins, an empty bin, a bin of
    # one label and rows in no bin.
    from quib.metrics import auc

    rng = np.random.default_rng(11)
    n = 300_000
    score = {"distinct": rng.random(n), "rounded": np.round(rng.random(n), 2),
             "three values": rng.integers(0, 3, n) / 2}[scores]
    y = (rng.random(n) < score).astype(float)
    bin_of = rng.integers(-1, nbins, n)
    if nbins > 2:
        bin_of[bin_of == 1] = 0  # bin 1 empty
        y[bin_of == 2] = 1.0  # bin 2 of one label
    want = [auc(y[bin_of == k], score[bin_of == k]) for k in range(nbins)] + [auc(y, score)]
    np.testing.assert_array_equal(auc_by_bin(y, score, bin_of, nbins, whole=True), want)
    np.testing.assert_array_equal(auc_by_bin(y, score, bin_of, nbins), want[:-1])
    np.testing.assert_array_equal(auc_by_bin(y, score, np.zeros(n, dtype=np.int64), 1), want[-1:])
    y[np.flatnonzero(bin_of == -1)[0]] = 2.0  # a row in no bin that the whole set would read
    np.testing.assert_array_equal(auc_by_bin(y, score, bin_of, nbins), want[:-1])
    assert auc_by_bin(y, score, bin_of, nbins, whole=True) is None


@pytest.mark.parametrize("call, error", [
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.array([0, 1, 0]), 1), ValueError),  # bin past nbins
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.array([0, -2, 0]), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.array([0.0, 2.0, 1.0]), np.zeros(3, dtype=np.int64), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.array([0.0, np.nan, 1.0]), np.zeros(3, dtype=np.int64), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.arange(2.0), np.zeros(3, dtype=np.int64), 1), ValueError),
    # unsorted or NaN before the end, on enough rows to be checked on threads
    (lambda: nat.bin_auc(np.ones(300_000), np.r_[np.arange(299_999.0), 7.0], np.zeros(300_000, dtype=np.int64), 1),
     ValueError),
    (lambda: nat.bin_auc(np.ones(300_000), np.r_[np.arange(150_000.0), np.nan, np.arange(150_000.0, 299_999.0)],
                         np.zeros(300_000, dtype=np.int64), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(300_000), np.arange(300_000.0), np.r_[np.zeros(200_000, dtype=np.int64), 3,
                                                                       np.zeros(99_999, dtype=np.int64)], 2, True),
     ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.zeros(2, dtype=np.int64), 1), ValueError),
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.zeros(3), 1), TypeError),  # bins as floats
    (lambda: nat.bin_auc(np.ones(3), np.arange(3.0), np.zeros(3, dtype=np.int64), -1), ValueError),
])
def test_bad_arguments_are_refused_at_the_boundary(call, error):
    with pytest.raises(error):
        call()
