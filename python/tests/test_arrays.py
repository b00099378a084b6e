"""The methods that carry arrays: downloads into numpy memory, I2C bursts as bytes, lists from
sequences and arrays."""

import array

import numpy as np
import pytest

import ccdlink
from conftest import acquire_image, fast_camera


@pytest.fixture
def camera():
    # 2500 values: pieces of 1024, 1024 and 452.
    return fast_camera(width=100, height=25)


def test_a_download_fills_the_callers_array_in_place_piece_by_piece(link):
    n = acquire_image(link)
    image = np.full((25, 100), -1, dtype=np.int32)
    address = image.ctypes.data
    seen = []

    def progress(done, total):
        # Each piece is in the caller's memory as soon as it has arrived; the rest is untouched.
        flat = image.reshape(-1)
        seen.append((done, total, bool((flat[:done] >= 0).all()), bool((flat[done:] == -1).all())))

    assert link.GetAcquiredData(image, n, progress=progress) is image
    assert image.ctypes.data == address
    assert seen == [(1024, 2500, True, True), (2048, 2500, True, True), (2500, 2500, True, True)]
    assert np.array_equal(image.reshape(-1), link.GetAcquiredData(n))


def test_a_download_into_part_of_a_larger_array_writes_nothing_outside_it(link):
    n = acquire_image(link)
    whole = np.zeros(3 * n, dtype=np.int32)
    middle = whole[n:2 * n]
    link.GetAcquiredData(middle)
    assert np.array_equal(middle, link.GetAcquiredData(n))
    assert not whole[:n].any() and not whole[2 * n:].any()
    # Any contiguous int32 buffer will do.
    values = array.array("i", bytes(4 * n))
    link.GetAcquiredData(values, n)
    assert list(values) == list(middle)


def test_a_new_array_is_returned_for_a_size(link):
    n = acquire_image(link)
    data = link.GetAcquiredData(n)
    assert (type(data), data.dtype, data.shape) == (np.ndarray, np.int32, (n,))
    assert data.min() > 0


def test_progress_set_for_every_download_until_cleared(link):
    n = acquire_image(link)
    every, once = [], []
    link.AcquiredDataProgress(lambda done, total: every.append(done))
    link.GetAcquiredData(n)
    link.GetAcquiredData(n, progress=lambda done, total: once.append(done))  # this call's own
    link.GetAcquiredData(n)
    link.AcquiredDataProgress(None)
    link.GetAcquiredData(n)
    assert every == [1024, 2048, 2500] * 2 and once == [1024, 2048, 2500]


def test_a_download_from_a_camera_without_data_raises_the_cameras_code(link, camera):
    camera.ForceNextReturn(ccdlink.ReturnCode.Acquiring, "GetAcquiredData")
    with pytest.raises(ccdlink.LinkError) as raised:
        link.GetAcquiredData(10)
    assert raised.value.code == ccdlink.ReturnCode.Acquiring


def test_i2c_bursts_move_bytes(link, camera):
    link.I2CBurstWrite(0x50, 4, bytes([1, 2, 3, 4]))
    assert camera.CurrentSettings()["lastI2CWrite"] == b"\x01\x02\x03\x04"
    # The buffer is overwritten whole: bytes the camera did not write come back zero.
    buffer = bytearray(b"\xff" * 8)
    assert link.I2CBurstRead(0x50, 3, buffer) is buffer
    assert buffer == b"\x01\x02\x03" + bytes(5)
    assert link.I2CBurstRead(0x50, 2) == b"\x01\x02"
    assert link.I2CBurstRead(0x50, 2, 4) == b"\x01\x02\x00\x00"
    link.I2CBurstWrite(0x20, 2, [0xAB, 0xCD])
    assert link.I2CBurstRead(0x20, 2, np.zeros(2, np.uint8)).tolist() == [0xAB, 0xCD]


def test_lists_go_as_sequences_or_arrays(link, camera):
    link.SetRandomTrack(2, np.array([1, 4, 9, 12], dtype=np.int64))
    assert camera.CurrentSettings()["randomTracks"] == [1, 4, 9, 12]
    link.SetComplexImage(2, (1, 1, 1, 100, 1, 10, 2, 2, 1, 100, 11, 20))
    areas = camera.CurrentSettings()["complexAreas"]
    assert [(a["hbin"], a["vstart"], a["vend"]) for a in areas] == [(1, 1, 10), (2, 11, 20)]
