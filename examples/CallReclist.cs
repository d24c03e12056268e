// Calls reclist the way a calling application should, and confirms the
// change by reading the list file after the run has ended.
//
//   CallReclist RECLIST.EXE LISTFILE ADD|DEL LABEL KEY
//
// adds (or deletes) the record LABEL, KEY from 24 December 2026 19:00 to
// 21:30. Works with .NET Framework, Mono and .NET (Core, 5 and later)
// alike.
using System;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;

static class CallReclist
{
    // Each argument in plain double quotes, nothing escaped: reclist takes
    // everything between two quotes as it stands, backslashes included. An
    // empty text, or one with a double quote, cannot be passed at all.
    // (ProcessStartInfo.ArgumentList would escape backslashes before a quote,
    // which reclist would keep.)
    public static string CommandLine(params string[] arguments)
    {
        foreach (var argument in arguments)
        {
            if (argument.Length == 0 || argument.Contains('"'))
                throw new ArgumentException("reclist cannot take an empty argument or a \"");
        }
        return string.Join(" ", arguments.Select(a => "\"" + a + "\""));
    }

    // The date and time as reclist reads them under the same account's
    // settings: the date's numbers in the order of the user's short date
    // format, joined by the user's date separator, then a space and the time
    // in the user's long time format. The short date itself (ToString("d"))
    // may hold a month name, for the formats dd-MMM-yy or d. MMM yyyy,
    // which reclist does not read.
    public static string DateTimeText(DateTime when)
    {
        var format = CultureInfo.CurrentCulture.DateTimeFormat;
        // The first of day, month and year in the format comes first.
        string pattern = format.ShortDatePattern.ToLowerInvariant();
        int first = pattern.IndexOfAny(new[] { 'd', 'm', 'y' });
        char order = first < 0 ? 'm' : pattern[first];
        var digits = CultureInfo.InvariantCulture;
        string day = when.Day.ToString("00", digits);
        string month = when.Month.ToString("00", digits);
        string year = when.Year.ToString("0000", digits);
        string[] parts = order == 'd' ? new[] { day, month, year }
                       : order == 'y' ? new[] { year, month, day }
                                      : new[] { month, day, year };
        return string.Join(format.DateSeparator, parts) + " " +
               when.ToString("T", CultureInfo.CurrentCulture);
    }

    // The user's ANSI code page, in which reclist stores labels and keys.
    // .NET (Core, 5 and later) knows only a few encodings until the code
    // pages are registered; .NET Framework and Mono know them all.
    public static Encoding AnsiEncoding()
    {
#if NETCOREAPP
        Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
#endif
        return Encoding.GetEncoding(CultureInfo.CurrentCulture.TextInfo.ANSICodePage);
    }

    // The list's lines. Opened with delete sharing, as every program that
    // reads the list should open it: reclist saves by putting a new file in
    // the list's place, which Windows allows while the list is open only if
    // every holder shares its deletion. Without it, a run at the same time
    // waits and then writes the list in place, which is not atomic.
    public static string[] ReadList(string path, Encoding encoding)
    {
        using (var stream = new FileStream(path, FileMode.Open, FileAccess.Read,
                                           FileShare.ReadWrite | FileShare.Delete))
        using (var reader = new StreamReader(stream, encoding))
        {
            return reader.ReadToEnd().Split(new[] { "\r\n" }, StringSplitOptions.None);
        }
    }

    static int Main(string[] args)
    {
        if (args.Length != 5)
        {
            Console.Error.WriteLine("usage: CallReclist RECLIST.EXE LISTFILE ADD|DEL LABEL KEY");
            return 2;
        }
        var start = new DateTime(2026, 12, 24, 19, 0, 0);
        var end = new DateTime(2026, 12, 24, 21, 30, 0);
        var info = new ProcessStartInfo(args[0])
        {
            Arguments = CommandLine(args[1], args[2], args[3], args[4],
                                    DateTimeText(start), DateTimeText(end)),
            UseShellExecute = false,
        };
        Console.WriteLine("arguments: " + info.Arguments);
        // reclist shows no window unless something fails; then its message
        // box waits for the user, and the run ends when the box is closed.
        using (var process = Process.Start(info))
        {
            process.WaitForExit();
        }

        // The exit status is always 0: the list file itself tells what
        // happened. reclist writes dd.mm.yyyy hh:nn:ss, with the user's time
        // separator, in the ANSI code page.
        string separator = CultureInfo.CurrentCulture.DateTimeFormat.TimeSeparator;
        string written = "dd'.'MM'.'yyyy HH'" + separator + "'mm'" + separator + "'ss";
        string tail = "\",\"" + args[4] + "\",\"" + start.ToString(written) + "\",\"" +
                      end.ToString(written) + "\"";
        bool holds = ReadList(args[1], AnsiEncoding())
                         .Any(line => line.EndsWith(tail, StringComparison.Ordinal));
        if (args[2].ToUpperInvariant() == "DEL") holds = !holds;
        Console.WriteLine(holds ? "done" : "not done: the list file does not show the change");
        return holds ? 0 : 1;
    }
}
