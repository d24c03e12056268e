// Calls reclist the way a calling application should, and confirms the
// change by reading the list file after the run has ended.
//
//   CallReclist RECLIST.EXE LISTFILE ADD|DEL LABEL KEY
//
// adds (or deletes) the record LABEL, KEY from 24 December 2026 19:00 to
// 21:30. Works with .NET Framework and .NET alike.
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

    // The date and time in the user's own short date and long time format:
    // the form reclist reads under the same account's settings.
    public static string DateTimeText(DateTime when)
    {
        return when.ToString("d", CultureInfo.CurrentCulture) + " " +
               when.ToString("T", CultureInfo.CurrentCulture);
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
        var ansi = Encoding.GetEncoding(CultureInfo.CurrentCulture.TextInfo.ANSICodePage);
        bool holds = File.ReadAllLines(args[1], ansi).Any(line => line.EndsWith(tail));
        if (args[2].ToUpperInvariant() == "DEL") holds = !holds;
        Console.WriteLine(holds ? "done" : "not done: the list file does not show the change");
        return holds ? 0 : 1;
    }
}
