/*
 * Supplies the PDF skill as one read-only Markdown text held in static storage, with no functions
 * and no state that changes at run time. A front matter block with name, description and license
 * comes first, then the instructions, which go from choosing a tool to worked commands and end in
 * a list of pitfalls. The include is needed for linking as well as for the type: a const variable
 * at namespace scope has internal linkage by default, and the earlier extern declaration in the
 * header is what makes this definition visible to other translation units.
 */
#include "skills/default_texts.h"

namespace nokrem::skills {

// The literal opens directly before the three dashes, so the front matter starts at byte 0; a line
// break after the parenthesis would become part of the text and push it down. Quotes and newlines
// are kept as typed until )SKILL" ends the literal, so that sequence must not occur in the text.
// Sections depend on each other by position and name: an empty extract_text() result sends the
// reader to OCR "below", and flat forms refer to the watermark example, so moving or renaming
// those parts means updating the references. In page-%d.pdf the %d is plain data, but a
// printf-style call given this text as its format would interpret it.
const std::string_view DEFAULT_PDF_SKILL = R"SKILL(---
name: pdf
description: Reading, creating and changing PDF files on Linux: extracting text and tables, merging, splitting, rotating, filling forms, adding watermarks, OCR of scanned pages and producing new PDFs from text or HTML. Use it whenever a task mentions a .pdf file.
license: Written for Tarvelon AI Nokrem; free to use and adapt.
---

# Working with PDF files

A PDF is a page-description format, not a text format: text is stored as positioned
glyph runs, tables are just lines and text that happen to line up, and a scanned page
is a picture with no text at all. Pick the tool by what the task really needs.

## Quick choice

| task | first choice | fallback |
|---|---|---|
| read the text | `pdftotext -layout in.pdf -` (poppler-utils) | `pypdf` |
| tables | `pdfplumber` | `camelot` (lattice tables), reading `-layout` text |
| page count, metadata | `pdfinfo in.pdf` | `pypdf` |
| merge, split, rotate, reorder | `qpdf` | `pypdf` |
| fill a form | `pypdf` | `pdftk` (when installed) |
| new PDF from scratch | `reportlab` | HTML + `weasyprint`, or LibreOffice |
| convert an office file | `libreoffice --headless --convert-to pdf` | `pandoc` for Markdown |
| scanned pages | `ocrmypdf` | `pdftoppm` + `tesseract` |
| images out of a PDF | `pdfimages -all in.pdf out/img` | `pypdf` page images |

## Setting up

Check what is there before installing anything:

```sh
command -v pdftotext qpdf ocrmypdf libreoffice; python3 -c "import pypdf, pdfplumber" 2>&1
```

Command-line tools come from apt (`sudo apt-get install -y poppler-utils qpdf ocrmypdf
tesseract-ocr`). Python libraries go into a virtual environment so the system Python
stays untouched:

```sh
python3 -m venv ~/.venvs/pdf && . ~/.venvs/pdf/bin/activate
pip install pypdf pdfplumber reportlab
```

Inside a container (`docker_run` with `python:3.11-alpine`) run `pip install pypdf
pdfplumber reportlab` first in the same command; the project is at `/workspace`.

## Reading text

```sh
pdfinfo report.pdf                      # pages, page size, producer, encryption
pdftotext -layout report.pdf - | head -100
pdftotext -f 3 -l 5 -layout report.pdf pages3-5.txt
```

`-layout` keeps columns side by side, which is what you want for invoices and
reports; leave it out for flowing prose so words of one paragraph stay on one line.

In Python:

```python
from pypdf import PdfReader
reader = PdfReader("report.pdf")
print(len(reader.pages), reader.metadata)
for number, page in enumerate(reader.pages, start=1):
    print(f"--- page {number} ---")
    print(page.extract_text() or "")
```

If `extract_text()` returns nothing on every page, the PDF is a scan: go to OCR below.

## Tables

```python
import pdfplumber, csv
with pdfplumber.open("statement.pdf") as pdf, open("rows.csv", "w", newline="") as out:
    writer = csv.writer(out)
    for page in pdf.pages:
        for table in page.extract_tables():
            writer.writerows(table)
```

Tables without ruling lines often come out better with
`page.extract_table({"vertical_strategy": "text", "horizontal_strategy": "text"})`.
Always look at the first rows you got before processing thousands: merged header
cells and wrapped lines are the usual surprises. `page.crop((x0, top, x1, bottom))`
limits extraction to one region when a page mixes text and tables.

## Merging, splitting, rotating

qpdf does these without re-encoding anything, so quality and links are kept:

```sh
qpdf --empty --pages a.pdf b.pdf c.pdf -- merged.pdf
qpdf in.pdf --pages . 1-3 -- first-three.pdf
qpdf in.pdf --split-pages=1 page-%d.pdf
qpdf in.pdf --rotate=+90:2,4 rotated.pdf          # rotate pages 2 and 4
qpdf --decrypt --password=secret locked.pdf open.pdf
```

The same with pypdf when Python is more convenient:

```python
from pypdf import PdfReader, PdfWriter
writer = PdfWriter()
for name in ["a.pdf", "b.pdf"]:
    for page in PdfReader(name).pages:
        writer.add_page(page)
writer.pages[0].rotate(90)
with open("merged.pdf", "wb") as f:
    writer.write(f)
```

## Forms

```python
from pypdf import PdfReader, PdfWriter
reader = PdfReader("form.pdf")
print(reader.get_fields().keys())          # the field names to fill
writer = PdfWriter(clone_from=reader)
writer.update_page_form_field_values(writer.pages[0], {"Name": "Ada Lovelace", "Date": "2024-05-01"},
                                     auto_regenerate=False)
writer.set_need_appearances_writer(True)   # viewers redraw the filled values
with open("filled.pdf", "wb") as f:
    writer.write(f)
```

A form without fields (a flat scan of a paper form) cannot be filled this way; draw
the text on an overlay with reportlab and merge it as in the watermark example.

## Creating PDFs

```python
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.platypus import SimpleDocTemplate, Paragraph, Spacer, Table

styles = getSampleStyleSheet()
doc = SimpleDocTemplate("summary.pdf", pagesize=A4, title="Summary")
story = [Paragraph("Quarterly summary", styles["Title"]), Spacer(1, 12),
         Paragraph("Revenue grew by 12%.", styles["BodyText"]),
         Table([["Quarter", "Revenue"], ["Q1", "1.2M"], ["Q2", "1.35M"]])]
doc.build(story)
```

For documents that already exist as Markdown or HTML, converting is less work:
`pandoc notes.md -o notes.pdf` (needs a LaTeX engine) or
`libreoffice --headless --convert-to pdf --outdir out report.docx`.

## Watermarks and stamps

```python
from pypdf import PdfReader, PdfWriter
stamp = PdfReader("stamp.pdf").pages[0]       # one page made with reportlab
writer = PdfWriter(clone_from="in.pdf")
for page in writer.pages:
    page.merge_page(stamp, over=True)
writer.write("stamped.pdf")
```

## Scanned documents (OCR)

```sh
ocrmypdf --language eng --deskew scan.pdf searchable.pdf
pdftotext -layout searchable.pdf -
```

Without ocrmypdf: `pdftoppm -r 300 -png scan.pdf page` and then
`tesseract page-1.png out -l eng` per page. Install language packs such as
`tesseract-ocr-deu` for other languages.

## Pitfalls

- Never overwrite the input: write to a new file and replace only after checking the
  result (`pdfinfo out.pdf`, page count, a `pdftotext` spot check).
- Encrypted PDFs: pypdf needs `reader.decrypt(password)`; a file that opens without a
  password but forbids copying still decrypts with an empty password.
- Extracted text may contain ligatures (ﬁ, ﬂ), soft hyphens and odd spacing; normalise
  with `unicodedata.normalize("NFKC", text)` before searching it.
- Page numbers printed on the page rarely match the PDF's page index; say which one
  you mean when reporting.
- Large files: process page by page instead of reading everything into memory.
- Report what you did and where the output file is; mention pages that had no text.
)SKILL";

}  // namespace nokrem::skills
