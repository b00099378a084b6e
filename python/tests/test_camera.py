"""The layer for the common work: Camera, Frame and its files, and the examples."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import ccdlink
from ccdlink import ReturnCode
from conftest import SERVER_EXE, fast_camera, needs_tools

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"


@pytest.fixture
def cam(server):
    with ccdlink.Camera("127.0.0.1", server.port) as c:
        yield c


def test_info_tells_the_camera(cam):
    info = cam.info()
    assert info["simulated"] is True
    assert info["detector"] == {"width": 64, "height": 16}
    assert info["horizontal_speeds"] == [1, 2, 4, 16] and info["vertical_speeds"] == [8, 16, 32]
    assert info["temperature_range"] == (-100, 20)
    assert info["status"] is ReturnCode.Idle
    assert info["hardware_version"]["PCB"] == 3 and info["software_version"]["DLLVer"] == 6


def test_cool_waits_until_stable_and_warm_turns_the_cooler_off(cam):
    readings = []
    assert cam.cool(-50, poll=0.01, on_reading=lambda t, s: readings.append((t, s)))
    assert readings[-1] == (-50, ReturnCode.TemperatureStabilized)
    assert cam.temperature == -50
    cam.warm()
    # With the cooler off the sensor's reading is still there, on its way up.
    assert cam.temperature_status == ReturnCode.CoolerOff
    assert isinstance(cam.temperature, int) and -50 <= cam.temperature <= 20
    assert cam.cool(-10, wait=False) is None


@pytest.mark.parametrize("options, shape, spectral", [
    (dict(read_mode="fvb"), (64,), True),
    (dict(read_mode="single-track"), (64,), True),
    (dict(read_mode="multi-track", tracks=3), (3, 64), True),
    (dict(read_mode="random-track", track_rows=[(2, 4), (8, 12)]), (2, 64), True),
    (dict(read_mode="image"), (16, 64), False),
    (dict(read_mode="image", binning=(2, 4)), (4, 32), False),
    (dict(read_mode="image", binning=3), (5, 21), False),
    (dict(read_mode="image", region=((11, 40), (3, 10)), binning=2), (4, 15), False),
    (dict(read_mode="fvb", kinetics=5), (5, 64), True),
    (dict(read_mode="multi-track", tracks=2, kinetics=3), (3, 2, 64), True),
    (dict(read_mode="image", kinetics=4, cycle=0.5), (4, 16, 64), False),
])
def test_acquire_gives_the_shape_of_the_read_mode(cam, camera, options, shape, spectral):
    frame = cam.acquire(exposure=0.02, **options)
    assert (type(frame), frame.dtype, frame.shape, frame.spectral) == (ccdlink.Frame, np.int32, shape, spectral)
    assert frame.min() > 0
    assert frame.exposure == pytest.approx(0.02) and frame.read_mode == options["read_mode"]
    assert frame.detector == (64, 16) and frame.accumulations == 1
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}", frame.date)
    assert camera.CurrentSettings()["readMode"] == ccdlink.READ_MODES[options["read_mode"]]
    frames = options.get("kinetics", 1)
    assert frame.frames == frames and len(frame.frame_times) == (frames if frames > 1 else 0)
    if "cycle" in options:
        assert frame.kinetic_cycle == 0.5 and frame.frame_times == [0, 0.5, 1.0, 1.5]


def test_tracks_record_their_own_height_and_place(cam):
    # VBIN is the rows a value sums: a track's height, not the detector's.
    single = cam.acquire(exposure=0.02, read_mode="single-track", track_height=4, track_center=6)
    assert (single.vbin, single.track_center, single.track_height) == (4, 6, 4)
    assert (single.header["VBIN"], single.header["TRKCENT"], single.header["TRKHEIGH"]) == (4, 6, 4)
    multi = cam.acquire(exposure=0.02, read_mode="multi-track", tracks=2, track_height=3)
    assert multi.vbin == 3 and multi.header["NTRACKS"] == 2
    random = cam.acquire(exposure=0.02, read_mode="random-track", track_rows="2-4,8-12")
    assert random.tracks == [(2, 4), (8, 12)] and random.header["TRACK2"] == "[1:64,8:12]"
    assert cam.acquire(exposure=0.02, read_mode="fvb").vbin == 16


def test_the_header_is_the_command_lines(cam):
    frame = cam.acquire(exposure=0.3, read_mode="image", binning=2, set_point=-30, hspeed=1, shutter="open")
    h = frame.header
    # As the file writes it: the single-precision 0.3 reads 0.3.
    assert h["EXPTIME"] == 0.3 and h["EXPOSURE"] == 0.3
    assert (h["READMODE"], h["HBIN"], h["VBIN"], h["CCDSUM"], h["DETSEC"]) == ("image", 2, 2, "2 2", "[1:64,1:16]")
    assert (h["SET-TEMP"], h["HSPEED"], h["SHUTTER"], h["ACQMODE"]) == (-30, 2, "open", "single-scan")
    assert h["SWVERS"] == "EPROM 2, COF 5, VxD 4.1, DLL 6.2" and h["CREATOR"].startswith("ccdlink ")
    assert "DATE-OBS" in h and "DATE-END" in h and "TEMPSTAT" in h and "LTV1" in h


@pytest.mark.parametrize("frame_type, shutter_mode, exposure", [
    ("light", 1, 0.02), ("flat", 1, 0.02), ("dark", 2, 0.02), ("bias", 2, 0),
])
def test_frame_types_and_shutter_times_as_the_command_line_takes_them(cam, camera, frame_type, shutter_mode,
                                                                       exposure):
    # Dark and bias frames with the shutter closed whatever was asked, a bias without exposure.
    frame = cam.acquire(exposure=0.02, read_mode="fvb", shutter="open", frame_type=frame_type, shutter_opening=15,
                        shutter_closing=30)
    settings = camera.CurrentSettings()
    assert (settings["shutterMode"], settings["shutterOpening"], settings["shutterClosing"]) == (shutter_mode, 15, 30)
    assert settings["exposure"] == pytest.approx(exposure) and frame.exposure == pytest.approx(exposure)
    h = frame.header
    assert (h["IMAGETYP"], h["SHUTTER"]) == (frame_type.capitalize() + " Frame", "closed" if shutter_mode == 2 else "open")
    assert (h["SHUTOPEN"], h["SHUTCLOS"]) == (15, 30)


def test_accumulations_sum_exposures(cam, camera):
    one = cam.acquire(exposure=0.02, read_mode="fvb")
    four = cam.acquire(exposure=0.02, read_mode="fvb", accumulations=4)
    assert four.accumulations == 4 and camera.CurrentSettings()["acquisitionMode"] == 2
    assert 3 < four.sum() / one.sum() < 5


def test_a_kinetic_series_is_the_acquisitions_one_after_the_other(server):
    # Two cameras alike: the frames of a series on one are single acquisitions on the other.
    with ccdlink.Server(0, fast_camera(), bind="127.0.0.1") as twin:
        with ccdlink.Camera("127.0.0.1", server.port) as a, ccdlink.Camera("127.0.0.1", twin.port) as b:
            series = a.acquire(exposure=0.02, read_mode="image", kinetics=4, accumulations=2)
            singles = [b.acquire(exposure=0.02, read_mode="image", accumulations=2) for _ in range(4)]
    assert np.array_equal(np.asarray(series), np.stack(singles))


def test_a_timed_series_returns_every_acquisition_and_numbers_its_files(cam, tmp_path):
    frames = cam.acquire(exposure=0.01, read_mode="fvb", count=3, every=0.05, out=tmp_path / "s-{n}.csv")
    assert [f.shape for f in frames] == [(64,)] * 3
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s-1.csv", "s-2.csv", "s-3.csv"]
    with pytest.raises(ValueError, match=r"put \{n\} in the name"):
        cam.acquire(count=2, out=tmp_path / "same.csv")


def test_a_pipelined_download_gives_what_one_piece_after_the_other_gives(cam):
    # The image taken with requests in flight, downloaded again from the server's store one piece
    # after the other.
    frame = cam.acquire(exposure=0.02, read_mode="image", pipeline=8)
    assert cam.link.PipelineDepth == 8
    again = np.empty(frame.size, np.int32)
    cam.link.PipelineDepth = 1
    cam.link.GetAcquiredData(again, frame.size)
    assert np.array_equal(np.asarray(frame).ravel(), again)
    with pytest.raises(ccdlink.LinkError):
        cam.link.PipelineDepth = 0


def test_a_bulk_download_gives_what_the_pieces_give(cam):
    frame = cam.acquire(exposure=0.02, read_mode="image", bulk=True)
    assert cam.link.BulkDownload is True
    again = np.empty(frame.size, np.int32)
    cam.link.BulkDownload = False
    cam.link.GetAcquiredData(again, frame.size)
    assert np.array_equal(np.asarray(frame).ravel(), again)
    assert np.asarray(frame).max() > 0
    with pytest.raises(TypeError, match="bulk"):
        cam.acquire(exposure=0.02, bulk="yes")


@pytest.mark.parametrize("options, words", [
    (dict(read_mode="random-track"), "needs --track-rows"),
    (dict(read_mode="fvb", binning=2), "--bin applies to --read-mode image only"),
    (dict(read_mode="image", binning=0), "--bin"),
    (dict(read_mode="image", binning=(1, 32)), "--bin: 32 is out of range 1..16"),
    (dict(accumulations=0), "--accumulations"),
    (dict(exposure=-1), "--exposure"),
    (dict(read_mode="single-track", track_center=16, track_height=4), "--track-center: 16 is out of range 3..15"),
    (dict(region=((1, 65), (1, 16))), "--region: 65 is out of range 1..64"),
    (dict(set_point=-150), "--set-point: -150 is out of range -100..20"),
    (dict(shutter="half"), "--shutter: 'half' is not one of auto, open, closed"),
    (dict(frame_type="science"), "--frame-type: 'science' is not one of light, bias, dark, flat"),
    (dict(shutter_opening=-1), "--shutter-opening"),
])
def test_acquire_refuses_what_cannot_be_acquired_in_the_command_lines_words(cam, camera, options, words):
    with pytest.raises(ValueError, match=re.escape(words)):
        cam.acquire(**options)
    assert camera.CurrentSettings()["acquisitionsStarted"] == 0


def test_a_reading_keeps_its_metadata_through_numpy(cam):
    frame = cam.acquire(exposure=0.02, read_mode="image")
    assert (frame - 300).exposure == frame.exposure
    assert isinstance(frame.sum(), np.integer) and frame[2].read_mode == "image"


def test_frames_save_through_the_command_lines_writers(cam, tmp_path):
    spectrum = cam.acquire(exposure=0.02, read_mode="fvb")
    spectrum.save(tmp_path / "s.csv")
    lines = (tmp_path / "s.csv").read_text().splitlines()
    # Pixels from 1, as in FITS.
    assert lines[0] == "pixel,value" and lines[5] == f"5,{spectrum[4]}" and len(lines) == 65
    tracks = cam.acquire(exposure=0.02, read_mode="multi-track", tracks=2)
    tracks.save(tmp_path / "t.csv")
    assert (tmp_path / "t.csv").read_text().splitlines()[:2] == ["pixel,track1,track2", f"1,{tracks[0, 0]},{tracks[1, 0]}"]
    image = cam.acquire(exposure=0.02, read_mode="image")
    image.save(tmp_path / "i.csv")
    assert np.array_equal(np.loadtxt(tmp_path / "i.csv", delimiter=",", dtype=np.int32), image)
    image.save(tmp_path / "i.png")
    assert (tmp_path / "i.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    image.save(tmp_path / "i.npy")
    assert np.array_equal(np.load(tmp_path / "i.npy"), image)
    with pytest.raises(ValueError, match="the file exists"):
        image.save(tmp_path / "i.csv", overwrite=False)
    with pytest.raises(ValueError, match="must end in .fits, .png or .csv"):
        image.save(tmp_path / "i.tiff")
    with pytest.raises(ValueError, match="a part of a frame"):
        image[2:].save(tmp_path / "part.fits")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["i.csv", "i.npy", "i.png", "s.csv", "t.csv"]


def test_fits_needs_no_astropy_and_the_header_has_no_astropy_either(cam, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "astropy", None)
    monkeypatch.setitem(sys.modules, "astropy.io", None)
    image = cam.acquire(exposure=0.02, read_mode="image")
    assert isinstance(image.header, ccdlink.Header) and image.header["READMODE"] == "image"
    image.save(tmp_path / "i.fits")
    assert (tmp_path / "i.fits").read_bytes()[:6] == b"SIMPLE"


def test_fits_with_astropy_carries_the_header(cam, tmp_path):
    fits = pytest.importorskip("astropy.io.fits")
    image = cam.acquire(exposure=0.02, read_mode="image", binning=2)
    assert isinstance(image.header, fits.Header)
    image.save(tmp_path / "i.fits")
    with fits.open(tmp_path / "i.fits") as f:
        assert np.array_equal(f[0].data, image)
        h = f[0].header
        assert (h["READMODE"], h["HBIN"], h["VBIN"], h["DETXSIZE"]) == ("image", 2, 2, 64)
        assert h["EXPOSURE"] == pytest.approx(0.02) and h["DATE-OBS"] == image.date


def test_an_output_that_cannot_be_written_keeps_the_others_and_the_data(server, tmp_path):
    # A limit on the size of a file stands for a full disk: the FITS file (5760 bytes) is too
    # large, the CSV file is not. The acquisition runs in a process of its own, which the limit binds.
    script = """
import resource, sys
import ccdlink
resource.setrlimit(resource.RLIMIT_FSIZE, (4000, 4000))
with ccdlink.Camera("127.0.0.1", int(sys.argv[1])) as c:
    try:
        c.acquire(exposure=0.01, read_mode="fvb", out=[sys.argv[2] + "/ok.csv", sys.argv[2] + "/big.fits"])
    except OSError as e:
        print(e)
        print(e.written, e.frame.shape)
"""
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(ccdlink.__file__).resolve().parents[1]))
    r = subprocess.run([sys.executable, "-c", script, str(server.port), str(tmp_path)], env=env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    failure, kept = r.stdout.splitlines()
    assert failure.startswith(f"cannot write {tmp_path}/big.fits: ") and "File too large" in failure
    assert kept == f"['{tmp_path}/ok.csv'] (64,)"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["ok.csv"]


def test_cool_raises_when_it_does_not_stabilise_in_time_and_warm_waits(server):
    with ccdlink.Camera("127.0.0.1", server.port) as c:
        with pytest.raises(TimeoutError, match="did not stabilise at -90 C within 0 s"):
            c.cool(-90, timeout=0, poll=0.01)
        with pytest.raises(ValueError, match="target: -150 is out of range -100..20"):
            c.cool(-150)
        assert c.cool(-50, poll=0.01)
        readings = []
        assert c.warm(wait=True, to=0, poll=0.01, on_reading=lambda t, s: readings.append(t))
        assert readings[-1] >= 0 > readings[0]
        assert c.temperature_status == ReturnCode.CoolerOff


@needs_tools
def test_a_turned_away_camera_is_told_so_at_connect():
    # The command line's server turns a second client away while it serves the first.
    server = subprocess.Popen([SERVER_EXE, "--driver", "sim", "--port", "0", "--bind", "127.0.0.1", "--fast-cooling",
                               "--no-warmup"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        port = None
        for line in server.stdout:
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                port = int(found.group(1))
                break
        assert port, server.stderr.read()
        with ccdlink.Camera("127.0.0.1", port):
            with pytest.raises(ccdlink.ConnectError) as refused:
                ccdlink.Camera("127.0.0.1", port)
        assert str(refused.value) == ("the server closed the connection: it is serving another client, or does not "
                                      "allow this address")
    finally:
        server.send_signal(signal.SIGINT)
        server.communicate(timeout=60)


def test_a_camera_that_cannot_be_reached_says_so_at_once():
    with pytest.raises(ccdlink.LinkError):
        ccdlink.Camera("127.0.0.1", 1, connect_timeout=30)


@pytest.mark.parametrize("script, args, files", [
    ("spectrum.py", ["--exposure", "0.05"], ["spectrum.csv"]),
    ("cool_and_image.py", ["--target", "-20", "--exposure", "0.05", "--out", "image.npy", "--warm"], ["image.npy"]),
])
def test_the_examples_run_against_a_simulated_camera(tmp_path, script, args, files):
    # The examples import the package that these tests import.
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=str(pathlib.Path(ccdlink.__file__).resolve().parents[1]))
    r = subprocess.run([sys.executable, str(EXAMPLES / script), "--sim", *args], cwd=tmp_path, env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    for name in files:
        assert (tmp_path / name).stat().st_size > 0
    assert "written to" in r.stdout


@needs_tools
@pytest.mark.parametrize("options", [
    dict(read_mode="fvb"),
    dict(read_mode="single-track", track_center=9, track_height=4),
    dict(read_mode="multi-track", tracks=3, track_height=2),
    dict(read_mode="random-track", track_rows="2-4,8-12"),
    dict(read_mode="image", accumulations=2),
    dict(read_mode="image", binning=(2, 2), region="3:42,5:16", hspeed=1, shutter="open"),
    dict(read_mode="fvb", kinetics=5, cycle=0.1),
    dict(read_mode="single-track", frame_type="dark", shutter_opening=20, shutter_closing=30),
])
def test_python_and_the_command_line_write_the_same_file(tmp_path, options):
    fits = pytest.importorskip("astropy.io.fits")
    # Two cameras alike, at their set point at once, so that the temperatures agree too.
    def camera():
        return fast_camera(cooling_rate=1e6, stabilisation_time=0)

    arguments = ccdlink.camera._arguments(dict(exposure=0.05, set_point=-40, **options), tmp_path / "cli.fits", False)
    with ccdlink.Server(0, camera(), bind="127.0.0.1") as one, ccdlink.Server(0, camera(), bind="127.0.0.1") as two:
        r = subprocess.run([os.environ["CCDLINK_CLIENT_EXE"], "--port", str(one.port), "acquire", *arguments],
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        with ccdlink.Camera("127.0.0.1", two.port) as c:
            c.acquire(exposure=0.05, set_point=-40, out=tmp_path / "python.fits", **options)
    with fits.open(tmp_path / "cli.fits") as a, fits.open(tmp_path / "python.fits") as b:
        assert len(a) == len(b)
        for ha, hb in zip(a, b):
            assert ha.data.tobytes() == hb.data.tobytes()
            # The moments differ: the file's own date and the acquisition's start and end.
            differ = ("DATE", "DATE-OBS", "DATE-END")
            assert [(c.keyword, c.value, c.comment) for c in ha.header.cards if c.keyword not in differ] == \
                   [(c.keyword, c.value, c.comment) for c in hb.header.cards if c.keyword not in differ]


def test_ctrl_c_while_the_camera_exposes_aborts_the_acquisition(cam, ctrl_c):
    # 100 s of the fast camera's clock: long after the Ctrl-C, however late it comes.
    timer = threading.Timer(0.2, ctrl_c)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            cam.acquire(exposure=100000, read_mode="fvb")
    finally:
        timer.join()
    assert cam.status == ReturnCode.Idle, "the exposure was aborted"
    assert cam.acquire(exposure=0.01, read_mode="fvb").shape == (64,), "and the link is usable"
