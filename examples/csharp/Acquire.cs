// A client of the C interface from C# through P/Invoke: connects to a camera server, takes a
// spectrum (full vertical binning) and downloads it with a progress callback, then shows how the
// camera reports an error.
//
//   mono Acquire.exe HOST PORT [VALUES_FILE]     VALUES_FILE: the values, one a line
//
// Build: mcs Acquire.cs (Mono), or any C# compiler. The library, "ccdlink_c", is ccdlink_c.dll
// on Windows and libccdlink_c.so on Linux, where the system finds libraries.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

static class CcdLinkC {
  const string Library = "ccdlink_c";
  // CCDLINK_CALL: __stdcall on 32-bit Windows, the platform's C convention elsewhere, which is
  // what Winapi stands for.
  const CallingConvention Convention = CallingConvention.Winapi;

  [UnmanagedFunctionPointer(Convention)]
  public delegate void Progress(IntPtr user, int done, int total);

  [DllImport(Library, CallingConvention = Convention)] public static extern IntPtr ccdlink_version();
  [DllImport(Library, CallingConvention = Convention)] public static extern int ccdlink_create(out IntPtr link);
  [DllImport(Library, CallingConvention = Convention)] public static extern int ccdlink_destroy(IntPtr link);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_last_error(IntPtr link, byte[] buffer, int size);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_Connect(IntPtr link, string strAddress, int intPort, int lngTimeout);
  [DllImport(Library, CallingConvention = Convention)] public static extern int ccdlink_Disconnect(IntPtr link);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_on_AcquiredDataProgress(IntPtr link, Progress callback, IntPtr user);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_GetDetector(IntPtr link, out int lngXPixels, out int lngYPixels);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_SetReadMode(IntPtr link, int lngMode);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_SetAcquisitionMode(IntPtr link, int lngMode);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_SetExposureTime(IntPtr link, float sngTime);
  [DllImport(Library, CallingConvention = Convention)] public static extern int ccdlink_StartAcquisition(IntPtr link);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_GetStatus(IntPtr link, out int lngStatus);
  [DllImport(Library, CallingConvention = Convention)]
  public static extern int ccdlink_GetAcquiredData(IntPtr link, [Out] int[] lngArray, int lngArrayLength,
                                                   int lngSize);

  public const int Acquiring = 20072;  // CCDLINK_CODE_ACQUIRING
}

// A failed call: the error's number and text, as "ccdlink call" prints them (a coded error by its
// return code, the number less 0x80040000, with the number in hexadecimal beside it).
class CameraException : Exception {
  public CameraException(int number, string text) : base("error " + Shown(number) + ": " + text) {}

  static string Shown(int number) {
    if (number >= 0) return number.ToString();
    uint code = unchecked((uint)number - 0x80040000u);
    string hex = "0x" + number.ToString("X8");
    return code <= 0xFFFFu ? code + " (" + hex + ")" : hex;
  }
}

static class Acquire {
  static void Check(IntPtr camera, int number) {
    if (number == 0) return;
    var text = new byte[1024];  // CCDLINK_TEXT_SIZE
    CcdLinkC.ccdlink_last_error(camera, text, text.Length);
    throw new CameraException(number, Encoding.UTF8.GetString(text, 0, Array.IndexOf(text, (byte)0)));
  }

  static int Main(string[] args) {
    if (args.Length < 2) {
      Console.Error.WriteLine("usage: Acquire.exe HOST PORT [VALUES_FILE]");
      return 2;
    }
    Console.WriteLine("ccdlink_c " + Marshal.PtrToStringAnsi(CcdLinkC.ccdlink_version()));
    IntPtr camera;
    if (CcdLinkC.ccdlink_create(out camera) != 0) {
      Console.Error.WriteLine("ccdlink_create failed");
      return 1;
    }
    // Kept referenced while the library may call it.
    CcdLinkC.Progress progress = (user, done, total) =>
        Console.WriteLine("downloaded " + done + " of " + total + " values");
    try {
      Check(camera, CcdLinkC.ccdlink_Connect(camera, args[0], int.Parse(args[1]), 5));
      int width, height;
      Check(camera, CcdLinkC.ccdlink_GetDetector(camera, out width, out height));
      Console.WriteLine("detector " + width + " x " + height);

      Check(camera, CcdLinkC.ccdlink_SetReadMode(camera, 0));         // full vertical binning
      Check(camera, CcdLinkC.ccdlink_SetAcquisitionMode(camera, 1));  // a single scan
      Check(camera, CcdLinkC.ccdlink_SetExposureTime(camera, 0.01f));
      Check(camera, CcdLinkC.ccdlink_StartAcquisition(camera));
      int status = CcdLinkC.Acquiring;
      for (int tries = 0; status == CcdLinkC.Acquiring && tries < 1000; ++tries) {  // 10 s at most
        Thread.Sleep(10);
        Check(camera, CcdLinkC.ccdlink_GetStatus(camera, out status));
      }

      var spectrum = new int[width];
      Check(camera, CcdLinkC.ccdlink_on_AcquiredDataProgress(camera, progress, IntPtr.Zero));
      Check(camera, CcdLinkC.ccdlink_GetAcquiredData(camera, spectrum, spectrum.Length, width));
      long sum = 0;
      int low = spectrum[0], high = spectrum[0];
      foreach (int v in spectrum) {
        sum += v;
        low = Math.Min(low, v);
        high = Math.Max(high, v);
      }
      Console.WriteLine("spectrum of " + width + " values: min " + low + ", max " + high + ", mean " +
                        ((double)sum / width).ToString("F1", System.Globalization.CultureInfo.InvariantCulture));
      if (args.Length > 2) File.WriteAllLines(args[2], Array.ConvertAll(spectrum, v => v.ToString()));

      // The camera refuses a negative exposure time: the number, and the text for this command.
      try {
        Check(camera, CcdLinkC.ccdlink_SetExposureTime(camera, -1.0f));
      } catch (CameraException e) {
        Console.WriteLine("SetExposureTime(-1): " + e.Message);
      }
      return 0;
    } catch (CameraException e) {
      Console.Error.WriteLine(e.Message);
      return 1;
    } finally {
      CcdLinkC.ccdlink_Disconnect(camera);
      CcdLinkC.ccdlink_destroy(camera);
      GC.KeepAlive(progress);
    }
  }
}
