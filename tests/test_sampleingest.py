"""Demonstration datasets: generated tables, downloads into the CSV cache and certificate checks.

Downloads come from HTTPS servers on 127.0.0.1: one whose certificate is issued by a test
authority the client trusts (through SSL_CERT_FILE), one whose authority it does not know.
"""
import copy
import http.server
import os
import ssl
import threading
import urllib.error
import urllib.request

import numpy as np
import pandas as pd
import pytest

from quib.data import sampleingest, utils
from quib.exceptions import QuibError

trustme = pytest.importorskip("trustme")

rng = np.random.default_rng(7)
N = 60
CALIFORNIA = pd.DataFrame({
    "MedInc": rng.uniform(0.5, 15, N).round(4),
    "AveRooms": np.r_[rng.uniform(3, 8, N - 2), 60.0, 140.0].round(3),
    "AveBedrms": rng.uniform(0.8, 1.5, N).round(3),
    "Population": rng.integers(3, 35000, N),
    "AveOccup": np.r_[rng.uniform(1.5, 4.5, N - 3), 7.5, 12.0, 600.0].round(3),
    "Ocean": rng.choice(["INLAND", "NEAR BAY", "<1H OCEAN"], N),
    "MedHouseVal": rng.uniform(0.2, 5, N).round(3),
})
BIKES = pd.DataFrame({
    "season": ["spring", "summer", "fall", "winter", "summer"],
    "temp": [0.24, 0.8, np.nan, 0.1, 0.66],
    "cnt": [16, 400, 250, 12, 388],
})
FILES = {"/CaliforniaHousing.csv": CALIFORNIA.to_csv(index=False).encode(),
         "/BikeSharing.csv": BIKES.to_csv(index=False).encode()}


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        body = FILES.get(self.path)
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        self.wfile.write(body or b"")

    def log_message(self, *args):
        pass


def _serve(authority):
    cert = authority.issue_cert("127.0.0.1")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    cert.configure_cert(context)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.requests = []
    server.url = "https://127.0.0.1:%d/" % server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@pytest.fixture(scope="module")
def servers(tmp_path_factory):
    trusted, unknown = trustme.CA(), trustme.CA()
    ca_file = tmp_path_factory.mktemp("ca") / "ca.pem"
    trusted.cert_pem.write_to_path(str(ca_file))
    good, bad = _serve(trusted), _serve(unknown)
    yield good, bad, str(ca_file)
    for server in (good, bad):
        server.shutdown()
        server.server_close()


@pytest.fixture
def env(servers, tmp_path, monkeypatch):
    """The public links on the trusted server, the internal host on the unknown one, the package
    root (and so the cache) in a temporary folder, and a user cache folder of its own."""
    good, bad, ca_file = servers
    good.requests.clear()
    bad.requests.clear()
    monkeypatch.setenv("SSL_CERT_FILE", ca_file)
    monkeypatch.setenv("QUIB_DATA_URL", good.url)
    monkeypatch.setenv("QUIB_DATA_URL_INTERNAL", bad.url)
    monkeypatch.delenv("QUIB_DATA_INSECURE_INTERNAL", raising=False)
    monkeypatch.delenv("PYTHONHTTPSVERIFY", raising=False)
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "user-cache"))
    monkeypatch.setattr(sampleingest, "__file__", str(tmp_path / "quib" / "data" / "sampleingest.so"))
    cache = tmp_path / "quib" / "dataset"
    return good, bad, cache


def _default_context_unchanged():
    return ssl._create_default_https_context is ssl.create_default_context


def test_generated_datasets():
    friedman = sampleingest.load_online_data(dataset="Friedman")
    assert friedman.shape == (2000, 11)
    assert list(friedman.columns) == ["X%d" % i for i in range(10)] + ["target"]
    pd.testing.assert_frame_equal(friedman, sampleingest.load_online_data("Friedman"))

    circles = sampleingest.load_online_data("CoCircles")
    assert circles.shape == (2000, 3) and list(circles.columns) == ["X0", "X1", "target"]
    assert set(circles["target"]) == {0.0, 1.0}

    before = copy.deepcopy(utils.FREDMAN_PARAMS)
    credit = sampleingest.load_online_data("SolasSimu1")
    assert utils.FREDMAN_PARAMS == before
    assert list(credit.columns) == ["Segment", "x1", "x2", "x3", "x4", "x5", "Label", "Minority", "Majority",
                                    "Age >= 62", "Age < 62"]
    assert list(credit.index) == list(range(len(credit)))
    assert sorted(credit["Segment"].unique()) == [p["segment"] for p in utils.FREDMAN_PARAMS]
    assert ((credit["Minority"] + credit["Majority"]) == 1).all()



def test_friedman_segment_labels_the_lowest_scores_bad():
    """Without noise the label follows from the table itself: the bad_rate share of rows with the
    lowest score, each protected group lowering it by its shift."""
    frame = utils.make_augmented_friedman(n_samples=400, coefficients=(3.0, 7.0, 2.0, -4.0), noise=0.0,
                                          bad_rate=0.25, minority_shift=2.0, senior_shift=0.5, random_state=7)
    x = frame[["x1", "x2", "x3", "x4", "x5"]]
    score = (3 * np.sin(np.pi * x.x1 * x.x2) + 7 * (x.x3 - 0.5) ** 2 + 2 * x.x4 - 4 * x.x5
             - 2.0 * frame.protected_1 - 0.5 * frame.protected_2)
    assert frame.bad.sum() == 100
    assert frame.bad.equals((score.rank(method="first") <= 100).astype(int))
    assert (frame.protected_1 + frame.reference_1 == 1).all()


@pytest.mark.parametrize("argument, value, message", [
    ("noise", np.nan, "noise must be a finite number of at least 0, not nan."),
    ("noise", np.inf, "noise must be a finite number of at least 0, not inf."),
    ("noise", -1.0, "noise must be a finite number of at least 0, not -1.0."),
    ("n_samples", 0, "n_samples must be an integer from 1 to 10000000, not 0."),
    ("n_samples", 2.5, "n_samples must be an integer from 1 to 10000000, not 2.5."),
    ("n_samples", 10**12, "n_samples must be an integer from 1 to 10000000, not 1000000000000."),
    ("coefficients", (1.0, 2.0, 3.0), "coefficients must be four finite numbers, the weights of the score, not (1.0, 2.0, 3.0)."),
    ("coefficients", (1.0, np.nan, 3.0, 4.0), "coefficients must be four finite numbers"),
    ("coefficients", "abcd", "coefficients must be four finite numbers"),
    ("coefficients", None, "coefficients must be four finite numbers"),
    ("bad_rate", 0, "bad_rate must be a number strictly between 0 and 1, not 0."),
    ("bad_rate", np.nan, "bad_rate must be a number strictly between 0 and 1, not nan."),
    ("minority_rate", 1.5, "minority_rate must be a number strictly between 0 and 1, not 1.5."),
    ("senior_rate", -0.1, "senior_rate must be a number strictly between 0 and 1, not -0.1."),
    ("minority_shift", np.inf, "minority_shift must be a finite real number, not inf."),
    ("senior_shift", "1", "senior_shift must be a finite real number, not '1'."),
    ("random_state", -1, "random_state must be an integer from 0 to 4294967295, not -1."),
    ("random_state", "x", "random_state must be an integer from 0 to 4294967295, not 'x'."),
])
def test_friedman_segment_refuses_bad_arguments_by_name(argument, value, message):
    with pytest.raises(QuibError) as refused:
        utils.make_augmented_friedman(**{argument: value})
    assert str(refused.value).startswith(message)


@pytest.mark.parametrize("name", ["", "bikesharing", "Friedman ", "Unknown"])
def test_other_names_give_none_without_a_download(env, name):
    good, bad, cache = env
    assert sampleingest.load_online_data(name) is None
    assert good.requests == [] and bad.requests == []


@pytest.mark.parametrize("name", ["../BikeSharing", "..", "a/b", "a\\b", "/etc/passwd", "C:x", "x\0y", "Bike..Sharing"])
def test_path_like_names_are_refused(env, name):
    _, _, cache = env
    for call in (sampleingest.check_exist, sampleingest.load_online_data):
        with pytest.raises(QuibError, match="A dataset name is a plain file name"):
            call(name)
    assert not cache.exists() or list(cache.iterdir()) == []


@pytest.mark.parametrize("value", [None, 3, b"BikeSharing"])
def test_names_must_be_text(env, value):
    for call in (sampleingest.check_exist, sampleingest.load_online_data):
        with pytest.raises(TypeError, match="A dataset name must be a string."):
            call(value)


def test_download_is_cached_and_served_in_either_mode(env):
    good, bad, cache = env
    assert sampleingest.check_exist("BikeSharing") == (False, str(cache / "BikeSharing.csv"))
    first = sampleingest.load_online_data(dataset="BikeSharing", mode="external")
    pd.testing.assert_frame_equal(first, BIKES)
    assert good.requests == ["/BikeSharing.csv"]
    assert sampleingest.check_exist("BikeSharing") == (True, str(cache / "BikeSharing.csv"))
    assert sorted(p.name for p in cache.iterdir()) == ["BikeSharing.csv"]

    again = sampleingest.load_online_data(dataset="BikeSharing", mode="internal")
    pd.testing.assert_frame_equal(again, BIKES)
    assert good.requests == ["/BikeSharing.csv"] and bad.requests == []


def test_california_variants(env):
    good, _, cache = env
    raw = sampleingest.load_online_data("CaliforniaHousing_raw")
    trim1 = sampleingest.load_online_data("CaliforniaHousing_trim1")
    trim2 = sampleingest.load_online_data("CaliforniaHousing_trim2")
    assert sorted(p.name for p in cache.iterdir()) == [
        "CaliforniaHousing_raw.csv", "CaliforniaHousing_trim1.csv", "CaliforniaHousing_trim2.csv"]
    assert good.requests == ["/CaliforniaHousing.csv"] * 3
    pd.testing.assert_frame_equal(raw, CALIFORNIA)

    stored1 = pd.read_csv(cache / "CaliforniaHousing_trim1.csv")
    assert stored1["AveOccup"].max() == 5
    assert (stored1["AveOccup"] == CALIFORNIA["AveOccup"].clip(upper=5)).all()
    stored2 = pd.read_csv(cache / "CaliforniaHousing_trim2.csv")
    for column in ["AveRooms", "AveBedrms", "Population", "AveOccup"]:
        bound = np.quantile(CALIFORNIA[column], 0.98, method="nearest")
        assert stored2[column].max() == bound and bound in CALIFORNIA[column].values
    pd.testing.assert_frame_equal(trim2, stored2, check_dtype=False)
    # Untrimmed columns and the rows are the downloaded ones.
    pd.testing.assert_frame_equal(stored2[["MedInc", "Ocean", "MedHouseVal"]], CALIFORNIA[["MedInc", "Ocean", "MedHouseVal"]])

    # A cached trim file is served as stored, not clipped again.
    edited = stored1.copy()
    edited.loc[0, "AveOccup"] = 9.0
    edited.to_csv(cache / "CaliforniaHousing_trim1.csv", index=False)
    assert sampleingest.load_online_data("CaliforniaHousing_trim1").loc[0, "AveOccup"] == 9.0
    assert good.requests == ["/CaliforniaHousing.csv"] * 3


@pytest.mark.parametrize("damage", [
    lambda text: text[: len(text) // 2],          # cut off in the middle of a row
    lambda text: "",                              # empty
    lambda text: text.split("\n", 1)[0],          # the header alone, without its line break
    lambda text: '"season,temp\n1,2\n',           # an unterminated quote: does not parse
], ids=["truncated", "empty", "header-cut", "unparsable"])
def test_a_damaged_cache_file_is_downloaded_again(env, damage):
    good, _, cache = env
    cache.mkdir(parents=True)
    (cache / "BikeSharing.csv").write_text(damage(BIKES.to_csv(index=False)))
    pd.testing.assert_frame_equal(sampleingest.load_online_data("BikeSharing"), BIKES)
    assert good.requests == ["/BikeSharing.csv"]
    pd.testing.assert_frame_equal(pd.read_csv(cache / "BikeSharing.csv"), BIKES)


def test_a_failed_cache_write_leaves_no_file(env, monkeypatch):
    good, _, cache = env
    original = pd.DataFrame.to_csv

    def half_then_fail(self, path, **kwargs):
        with open(path, "w") as f:
            f.write("season,te")
        raise OSError("disk full")

    monkeypatch.setattr(pd.DataFrame, "to_csv", half_then_fail)
    with pytest.raises(OSError, match="disk full"):
        sampleingest.load_online_data("BikeSharing")
    assert list(cache.iterdir()) == []
    monkeypatch.setattr(pd.DataFrame, "to_csv", original)
    pd.testing.assert_frame_equal(sampleingest.load_online_data("BikeSharing"), BIKES)
    assert good.requests == ["/BikeSharing.csv"] * 2 and [p.name for p in cache.iterdir()] == ["BikeSharing.csv"]


def test_certificates_are_verified_and_the_opt_out_is_per_download(env, monkeypatch):
    good, bad, cache = env
    # Internal mode reads the internal host, whose certificate the client cannot verify.
    with pytest.raises(urllib.error.URLError, match="CERTIFICATE_VERIFY_FAILED"):
        sampleingest.load_online_data("BikeSharing", mode="internal")
    assert bad.requests == [] and list(cache.iterdir()) == []
    assert _default_context_unchanged()

    # Letter case matters: "Internal" is not the internal mode.
    pd.testing.assert_frame_equal(sampleingest.load_online_data("BikeSharing", mode="Internal"), BIKES)
    assert good.requests == ["/BikeSharing.csv"]

    # The opt-out skips the check for the internal download only ...
    monkeypatch.setenv("QUIB_DATA_INSECURE_INTERNAL", "1")
    frame = sampleingest.load_online_data("CaliforniaHousing_raw", mode="internal")
    pd.testing.assert_frame_equal(frame, CALIFORNIA)
    assert bad.requests == ["/CaliforniaHousing.csv"]
    # ... and never for the process: other requests still verify.
    assert _default_context_unchanged()
    with pytest.raises(urllib.error.URLError, match="CERTIFICATE_VERIFY_FAILED"):
        urllib.request.urlopen(bad.url + "BikeSharing.csv", timeout=10)
    # The public links never skip the check, opt-out or not.
    monkeypatch.setenv("QUIB_DATA_URL", bad.url)
    with pytest.raises(urllib.error.URLError, match="CERTIFICATE_VERIFY_FAILED"):
        sampleingest.load_online_data("TaiwanCredit", mode="external")


def test_a_missing_link_or_file_writes_nothing(env, monkeypatch):
    good, _, cache = env
    with pytest.raises(urllib.error.HTTPError):
        sampleingest.load_online_data("TaiwanCredit")  # the server has no such file
    assert good.requests == ["/TaiwanCredit.csv"] and list(cache.iterdir()) == []


def test_link_table_follows_its_setting(monkeypatch, tmp_path):
    monkeypatch.setenv("QUIB_DATA_URL", "https://mirror.test/data/")
    assert utils.DATA_LINK["SolasHMDA"] == "https://mirror.test/data/SolasHMDA.csv"
    assert set(utils.DATA_LINK) >= {"BikeSharing", "TaiwanCredit", "CaliforniaHousing", "SimuCredit", "SolasHMDA"}
    # A local folder works as well as a web address.
    BIKES.to_csv(tmp_path / "BikeSharing.csv", index=False)
    monkeypatch.setenv("QUIB_DATA_URL", str(tmp_path) + os.sep)
    monkeypatch.setattr(sampleingest, "__file__", str(tmp_path / "pkg" / "data" / "sampleingest.so"))
    pd.testing.assert_frame_equal(sampleingest.load_online_data("BikeSharing"), BIKES)


def test_unwritable_package_directory_uses_the_user_cache(env, tmp_path, monkeypatch):
    good, _, _ = env
    # The package root is a file here, so no folder can be made in it (root ignores permission bits).
    (tmp_path / "ro").write_text("")
    monkeypatch.setattr(sampleingest, "__file__", str(tmp_path / "ro" / "data" / "sampleingest.so"))
    assert sampleingest.load_online_data("Friedman").shape == (2000, 11)
    user = tmp_path / "user-cache" / "quib" / "dataset"
    assert sampleingest.check_exist("BikeSharing") == (False, str(user / "BikeSharing.csv"))
    pd.testing.assert_frame_equal(sampleingest.load_online_data("BikeSharing"), BIKES)
    assert (user / "BikeSharing.csv").exists()
