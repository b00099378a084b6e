"""The layer for the common work: Camera, Frame and its files, and the examples."""

import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import ccdlink
from ccdlink import ReturnCode

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"


@pytest.fixture
def cam(server):
    with ccdlink.Camera("127.0.0.1", server.port) as c:
        yield c


def test_info_tells_the_camera(cam):
    info = cam.info()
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
    assert (cam.temperature, cam.temperature_status) == (None, ReturnCode.CoolerOff)
    assert cam.cool(-10, wait=False) is None


@pytest.mark.parametrize("options, shape, spectral", [
    (dict(read_mode="fvb"), (64,), True),
    (dict(read_mode="single-track"), (64,), True),
    (dict(read_mode="multi-track", tracks=3), (3, 64), True),
    (dict(read_mode="image"), (16, 64), False),
    (dict(read_mode="image", binning=(2, 4)), (4, 32), False),
    (dict(read_mode="image", binning=3), (5, 21), False),
])
def test_acquire_gives_the_shape_of_the_read_mode(cam, camera, options, shape, spectral):
    frame = cam.acquire(exposure=0.02, **options)
    assert (type(frame), frame.dtype, frame.shape, frame.spectral) == (ccdlink.Frame, np.int32, shape, spectral)
    assert frame.min() > 0
    assert frame.exposure == pytest.approx(0.02) and frame.read_mode == options["read_mode"]
    assert frame.detector == (64, 16) and frame.accumulations == 1
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}", frame.date)
    assert camera.CurrentSettings()["readMode"] == ccdlink.READ_MODES[options["read_mode"]]


def test_accumulations_sum_exposures(cam, camera):
    one = cam.acquire(exposure=0.02, read_mode="fvb")
    four = cam.acquire(exposure=0.02, read_mode="fvb", accumulations=4)
    assert four.accumulations == 4 and camera.CurrentSettings()["acquisitionMode"] == 2
    assert 3 < four.sum() / one.sum() < 5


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


@pytest.mark.parametrize("options", [
    dict(read_mode="random-track"),
    dict(read_mode="fvb", binning=2),
    dict(read_mode="image", binning=0),
    dict(read_mode="image", binning=(1, 32)),
    dict(accumulations=0),
    dict(exposure=-1),
])
def test_acquire_refuses_what_cannot_be_acquired(cam, options):
    with pytest.raises(ValueError):
        cam.acquire(**options)


def test_a_reading_keeps_its_metadata_through_numpy(cam):
    frame = cam.acquire(exposure=0.02, read_mode="image")
    assert (frame - 300).exposure == frame.exposure
    assert isinstance(frame.sum(), np.integer) and frame[2].read_mode == "image"


def test_frames_save_as_csv_and_npy_whole(cam, tmp_path):
    spectrum = cam.acquire(exposure=0.02, read_mode="fvb")
    spectrum.save(tmp_path / "s.csv")
    lines = (tmp_path / "s.csv").read_text().splitlines()
    assert lines[0] == "pixel,value" and lines[5] == f"4,{spectrum[4]}" and len(lines) == 65
    tracks = cam.acquire(exposure=0.02, read_mode="multi-track", tracks=2)
    tracks.save(tmp_path / "t.csv")
    assert (tmp_path / "t.csv").read_text().splitlines()[:2] == ["pixel,track1,track2", f"0,{tracks[0, 0]},{tracks[1, 0]}"]
    image = cam.acquire(exposure=0.02, read_mode="image")
    image.save(tmp_path / "i.csv")
    assert np.array_equal(np.loadtxt(tmp_path / "i.csv", delimiter=",", dtype=np.int32), image)
    image.save(tmp_path / "i.npy")
    assert np.array_equal(np.load(tmp_path / "i.npy"), image)
    umask = os.umask(0o22)
    os.umask(umask)
    assert (tmp_path / "i.npy").stat().st_mode & 0o777 == 0o666 & ~umask
    with pytest.raises(ValueError):
        image.save(tmp_path / "i.tiff")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["i.csv", "i.npy", "s.csv", "t.csv"]  # no temporary left


def test_fits_without_astropy_says_what_is_missing(cam, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "astropy", None)
    image = cam.acquire(exposure=0.02, read_mode="image")
    with pytest.raises(RuntimeError, match="astropy"):
        image.save(tmp_path / "i.fits")
    assert not list(tmp_path.iterdir())


def test_fits_with_astropy_carries_the_header(cam, tmp_path):
    fits = pytest.importorskip("astropy.io.fits")
    image = cam.acquire(exposure=0.02, read_mode="image", binning=2)
    image.save(tmp_path / "i.fits")
    with fits.open(tmp_path / "i.fits") as f:
        assert np.array_equal(f[0].data, image)
        h = f[0].header
        assert (h["READMODE"], h["HBIN"], h["VBIN"], h["DETXSIZE"]) == ("image", 2, 2, 64)
        assert h["EXPOSURE"] == pytest.approx(0.02) and h["DATE-OBS"] == image.date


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
