/*
 * Defines the spreadsheet skill as an immutable text compiled into the program, so reading it
 * needs no file access and cannot fail at run time. Its front matter is followed by a tool table
 * and then by steps in working order: inspect a workbook, analyse it, build or edit one,
 * recalculate the formulas and check for errors. The only code-level dependency is the header,
 * whose extern declaration gives this const definition external linkage; without it the name would
 * stay local to this translation unit and references from elsewhere would not link.
 */
#include "skills/default_texts.h"

namespace nokrem::skills {

// The SKILL delimiter is needed because the text contains )" itself, as in the SUM formulas, which
// would end a plain R"( literal early. Raw mode also keeps the backslash and line break of the
// LibreOffice command. In the budget example, last is read before the total row is appended: it is
// 4, so B5 becomes =SUM(B2:B4), or 24800, and does not include itself; the filter and chart also
// stop at row 4. The recalculation step opens budget.xlsx and its Budget sheet by name, so rename
// them together; its column F should then give 12200, 86500, 3350 and 102050 below the heading.
const std::string_view DEFAULT_XLSX_SKILL = R"SKILL(---
name: xlsx
description: "Reading, analysing, creating and editing spreadsheets (.xlsx, .xlsm, .csv, and .xls/.ods through conversion) on Linux: loading sheets into pandas, writing workbooks with formulas, number formats, styles, charts and frozen headers, changing existing workbooks without breaking them, and recalculating formulas. Use it whenever a task mentions Excel, a spreadsheet or tabular data in a file."
license: Written for Tarvelon AI Nokrem; free to use and adapt.
---

# Working with spreadsheets

| task | tool |
|---|---|
| analyse data, filter, group, join | `pandas` (reads with openpyxl underneath) |
| write a formatted workbook, formulas, charts | `openpyxl` |
| change one cell or sheet of an existing workbook | `openpyxl`, loaded normally (not read-only) |
| very large outputs (hundreds of thousands of rows) | `xlsxwriter`, or `openpyxl` write-only mode |
| computed values of formulas | LibreOffice headless recalculation |
| .xls, .ods input | `libreoffice --headless --convert-to xlsx` first |

## Setting up

```sh
python3 -c "import pandas, openpyxl" 2>&1; command -v libreoffice soffice
python3 -m venv ~/.venvs/xlsx && . ~/.venvs/xlsx/bin/activate
pip install pandas openpyxl xlsxwriter
sudo apt-get install -y libreoffice-calc-nogui      # only for recalculation or .xls/.ods
```

In a `docker_run` container: `pip install pandas openpyxl` in the same command, data
under `/workspace`.

## Looking at a workbook first

```python
from openpyxl import load_workbook
wb = load_workbook("data.xlsx", read_only=True, data_only=True)
for ws in wb.worksheets:
    print(ws.title, ws.max_row, "rows x", ws.max_column, "columns")
    for row in ws.iter_rows(min_row=1, max_row=5, values_only=True):
        print(row)
```

Know the sheet names, where the header row really is (reports often start with a
title block), and whether there are merged cells or totals rows before analysing.

## Analysing with pandas

```python
import pandas as pd
df = pd.read_excel("sales.xlsx", sheet_name="2024", header=2)   # header in row 3
df = df.dropna(how="all")                                        # blank spacer rows
df["Date"] = pd.to_datetime(df["Date"], errors="coerce")
summary = (df.groupby(df["Date"].dt.to_period("M"))["Amount"]
             .agg(["count", "sum", "mean"]))
print(summary.to_string())
```

`sheet_name=None` reads every sheet into a dict. Read CSV with
`pd.read_csv(path, sep=None, engine="python")` to detect `;` separators, and pass
`encoding="latin-1"` when UTF-8 decoding fails. Keep identifiers such as postcodes,
phone numbers and account numbers as text: `dtype={"Postcode": str}` (leading zeros
vanish otherwise).

Writing results, several sheets in one file:

```python
with pd.ExcelWriter("report.xlsx", engine="openpyxl") as writer:
    df.to_excel(writer, sheet_name="Data", index=False)
    summary.to_excel(writer, sheet_name="Summary")
```

## Building a formatted workbook with openpyxl

```python
from openpyxl import Workbook
from openpyxl.styles import Font, PatternFill, Alignment, Border, Side
from openpyxl.utils import get_column_letter
from openpyxl.chart import BarChart, Reference

wb = Workbook()
ws = wb.active
ws.title = "Budget"
rows = [("Item", "Q1", "Q2", "Q3", "Q4"),
        ("Rent", 3000, 3000, 3100, 3100),
        ("Salaries", 21000, 21500, 22000, 22000),
        ("Travel", 800, 1200, 400, 950)]
for row in rows:
    ws.append(row)

last = ws.max_row
ws.append(["Total"] + [f"=SUM({get_column_letter(c)}2:{get_column_letter(c)}{last})" for c in range(2, 6)])
ws["F1"] = "Year"
for r in range(2, ws.max_row + 1):
    ws[f"F{r}"] = f"=SUM(B{r}:E{r})"

header_fill = PatternFill("solid", fgColor="1F4E78")
for cell in ws[1]:
    cell.font = Font(bold=True, color="FFFFFF")
    cell.fill = header_fill
    cell.alignment = Alignment(horizontal="center")
thin = Side(style="thin", color="999999")
for row in ws.iter_rows(min_row=2, min_col=2, max_col=6):
    for cell in row:
        cell.number_format = "#,##0"
        cell.border = Border(top=thin, bottom=thin)
for cell in ws[ws.max_row]:
    cell.font = Font(bold=True)

ws.freeze_panes = "B2"
ws.auto_filter.ref = f"A1:F{last}"
for column, width in zip("ABCDEF", (16, 12, 12, 12, 12, 14)):
    ws.column_dimensions[column].width = width

chart = BarChart()
chart.title = "Costs per quarter"
data = Reference(ws, min_col=2, max_col=5, min_row=1, max_row=last)
chart.add_data(data, titles_from_data=True)
chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=last))
ws.add_chart(chart, "H2")
wb.save("budget.xlsx")
```

Prefer formulas over values computed in Python when the user will keep working in
the sheet: totals then follow their edits. Use values when the sheet is a finished
export.

Useful number formats: `"0.0%"`, `"#,##0.00"`, `"yyyy-mm-dd"`, `'"€"#,##0.00'`,
`"@"` (text). Dates must be written as `datetime`/`date` objects, not strings, to be
real dates in the sheet.

## Editing an existing workbook

```python
from openpyxl import load_workbook
wb = load_workbook("plan.xlsx")              # keeps formulas as formulas
ws = wb["Plan"]
ws["C7"] = 4200
ws.insert_rows(10)                           # formulas referring below do NOT shift
wb.save("plan-edited.xlsx")
```

- `data_only=True` reads the values cached at the last save in Excel or LibreOffice;
  saving such a workbook replaces every formula by its value. Never save a workbook
  that was opened with `data_only=True`.
- openpyxl does not recalculate. A formula written by openpyxl has no cached value
  until a spreadsheet program recalculates it (pandas will read it as empty).
- `insert_rows`/`delete_rows` do not adjust formulas, defined names, charts or
  conditional formatting ranges; edit those explicitly or avoid inserting rows.
- Macros: load .xlsm with `keep_vba=True` and save as .xlsm, or the macros are lost.
  Never run macros.
- Pivot tables, slicers, sparklines and some chart types are not preserved by
  openpyxl. When a workbook has them, change only values in a copy and tell the user
  what may be lost, or make the change with LibreOffice instead.
- Images and charts in a loaded workbook survive only partly; check with a conversion
  to PDF (below) when they matter.

## Recalculating formulas

To get real computed values (for checking, or so that pandas can read them), let
LibreOffice open and re-save the file:

```sh
libreoffice --headless -env:UserInstallation=file:///tmp/lo-profile \
  --convert-to xlsx --outdir recalculated budget.xlsx
python3 - <<'PY'
from openpyxl import load_workbook
ws = load_workbook("recalculated/budget.xlsx", data_only=True)["Budget"]
print([c.value for c in ws["F"]])
PY
```

Then scan every sheet for error values (`#REF!`, `#DIV/0!`, `#VALUE!`, `#NAME?`,
`#N/A`) and fix their formulas before handing the workbook over:

```python
errors = [(ws.title, c.coordinate, c.value) for ws in wb.worksheets
          for row in ws.iter_rows() for c in row
          if isinstance(c.value, str) and c.value.startswith("#")]
```

## Large data

- Reading: `load_workbook(path, read_only=True)` streams rows; pandas with
  `usecols=` and `nrows=` limits what is loaded.
- Writing many rows: `Workbook(write_only=True)` and `ws.append(row)`, or xlsxwriter
  with `constant_memory` set. A sheet holds at most 1,048,576 rows and 16,384
  columns; split larger data over several sheets or deliver CSV.

## Converting

```sh
libreoffice --headless --convert-to xlsx --outdir out old.xls      # .xls/.ods -> .xlsx
libreoffice --headless --convert-to csv --outdir out data.xlsx     # first sheet only
libreoffice --headless --convert-to pdf --outdir out report.xlsx   # to check print layout
```

## Pitfalls

- Write to a new file name and keep the original.
- Excel dates are serial numbers; pandas and openpyxl convert them only when the cell
  has a date format. A column of numbers like 45292 is probably unformatted dates:
  `pd.to_datetime(col, unit="D", origin="1899-12-30")`.
- Merged cells: only the top-left cell has a value; fill down with
  `df[col].ffill()` after reading.
- Floating point: round for presentation (`round(x, 2)` or a number format), not for
  storage.
- Check results by reading the saved file back, and report the sheet names, row
  counts and any formula errors found.
)SKILL";

}  // namespace nokrem::skills
