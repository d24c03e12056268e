# Calls reclist the way a calling application should, and confirms the
# change by reading the list file after the run has ended.
#
#   .\call-reclist.ps1 RECLIST.EXE LISTFILE ADD|DEL LABEL KEY
#
# adds (or deletes) the record LABEL, KEY from 24 December 2026 19:00 to
# 21:30. Works in Windows PowerShell 5.1 and PowerShell 7.
param([string]$Reclist, [string]$ListFile, [string]$Command, [string]$Label, [string]$Key)

# Each argument in plain double quotes, nothing escaped, joined into one
# string: Start-Process passes one string as it stands. (PowerShell's own
# quoting of native arguments escapes backslashes before a quote, which
# reclist would keep.) An empty text, or one with a double quote, cannot be
# passed at all.
function Join-ReclistArguments([string[]]$Arguments) {
    foreach ($argument in $Arguments) {
        if ($argument -eq '' -or $argument.Contains('"')) {
            throw 'reclist cannot take an empty argument or a "'
        }
    }
    ($Arguments | ForEach-Object { '"' + $_ + '"' }) -join ' '
}

# The date and time as reclist reads them under the same account's
# settings: the date's numbers in the order of the user's short date format,
# joined by the user's date separator, then a space and the time in the
# user's long time format. The short date itself ($When.ToString('d')) may
# hold a month name, for the formats dd-MMM-yy or d. MMM yyyy, which reclist
# does not read.
function Format-ReclistDate([datetime]$When) {
    $format = (Get-Culture).DateTimeFormat
    # The first of day, month and year in the format comes first.
    $pattern = $format.ShortDatePattern.ToLowerInvariant()
    $first = $pattern.IndexOfAny([char[]]'dmy')
    $order = if ($first -lt 0) { 'm' } else { $pattern[$first] }
    $day = $When.Day.ToString('00')
    $month = $When.Month.ToString('00')
    $year = $When.Year.ToString('0000')
    $parts = switch ($order) {
        'd' { $day, $month, $year }
        'y' { $year, $month, $day }
        default { $month, $day, $year }
    }
    ($parts -join $format.DateSeparator) + ' ' + $When.ToString('T')
}

$start = Get-Date -Year 2026 -Month 12 -Day 24 -Hour 19 -Minute 0 -Second 0
$end = Get-Date -Year 2026 -Month 12 -Day 24 -Hour 21 -Minute 30 -Second 0
$arguments = Join-ReclistArguments @($ListFile, $Command, $Label, $Key,
    (Format-ReclistDate $start), (Format-ReclistDate $end))
"arguments: $arguments"
# -Wait: reclist shows no window unless something fails; then its message
# box waits for the user, and the run ends when the box is closed.
Start-Process -FilePath $Reclist -ArgumentList $arguments -Wait

# The exit status is always 0: the list file itself tells what happened.
$separator = (Get-Culture).DateTimeFormat.TimeSeparator
$written = "dd'.'MM'.'yyyy HH'$separator'mm'$separator'ss"
$tail = '","' + $Key + '","' + $start.ToString($written) + '","' + $end.ToString($written) + '"'
$ansi = [Text.Encoding]::GetEncoding((Get-Culture).TextInfo.ANSICodePage)
# Opened with delete sharing, as every program that reads the list should
# open it: reclist saves by putting a new file in the list's place, which
# Windows allows while the list is open only if every holder shares its
# deletion. Without it, a run at the same time waits and then writes the
# list in place, which is not atomic.
$stream = [IO.FileStream]::new($ListFile, [IO.FileMode]::Open, [IO.FileAccess]::Read,
    [IO.FileShare]::ReadWrite -bor [IO.FileShare]::Delete)
$reader = [IO.StreamReader]::new($stream, $ansi)
try { $lines = $reader.ReadToEnd() -split "`r`n" } finally { $reader.Dispose() }
$holds = [bool]($lines | Where-Object { $_.EndsWith($tail, [StringComparison]::Ordinal) })
if ($Command -eq 'DEL') { $holds = -not $holds }
if ($holds) { 'done' } else { 'not done: the list file does not show the change'; exit 1 }
