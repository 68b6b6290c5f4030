"""Getting started in Python (docs/getting-started-python.md): log in, read a
setting and a calibration record, print 100 poses of the pose channel decoded,
log out. Exits 0 when all of it worked, 2 when no device answered.

    /usr/bin/python3 examples/getting_started/getting_started.py [ip] [port]
"""

import sys

import kiv


def main(argv):
    ip = argv[1] if len(argv) > 1 else "127.0.0.1"
    port = int(argv[2]) if len(argv) > 2 else 8000
    try:
        device = kiv.Device(ip, port, on_state=lambda state: print("state", state.name))
    except kiv.NoExchangeError as error:  # nothing answered: not there, or not on
        print(error, file=sys.stderr)
        return 2

    # Leaving the with blocks stops the stream and logs out, also on an error.
    with device:
        smart = device.get_smart()
        print(f"smart: grey {smart.gray_image_enable} imu {smart.imu_enable} tof {smart.tof_enable}")
        lens = device.get_lens(0)
        print(f"lens 0: focal length {lens.focal_length_x:.3f} x {lens.focal_length_y:.3f}, "
              f"centre {lens.optical_center_point_x:.3f}, {lens.optical_center_point_y:.3f}")

        with device.stream(kiv.Channel.POSE, queue=128) as stream:
            for number in range(1, 101):
                pose = stream.next(timeout=5.0).pose
                x, y, z = pose.position
                qw, qx, qy, qz = pose.orientation
                print(f"pose {number}: t={pose.device_time:.3f} position {x:.3f} {y:.3f} {z:.3f} "
                      f"orientation {qw:.3f} {qx:.3f} {qy:.3f} {qz:.3f} state {pose.state.name}")
    print("logged out")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
