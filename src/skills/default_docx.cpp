/*
 * Holds one built-in skill as a string constant: a Markdown guide to working with word-processor
 * documents, headed by a front matter block with its name, description and license. There is no
 * logic here, and the shell, Python and XML samples are plain text to this program, neither
 * compiled nor run by this code. A mistake in a sample therefore does not show up in a build, so
 * try a changed sample by hand.
 */
#include "skills/default_texts.h"

namespace nokrem::skills {

// The raw literal runs to the first closing parenthesis followed by SKILL and a quote, so the text
// must not contain that sequence; quotes, backslashes and line breaks stand as they are.
// Indentation and any C++ comment placed inside would become part of the text. The front matter
// starts right after the opening parenthesis, so that no blank line comes before its first dashes.
// The view points at a literal, which lives as long as the program, and its length is counted up
// to the first null character, so the text must hold none.
const std::string_view DEFAULT_DOCX_SKILL = R"SKILL(---
name: docx
description: "Creating, reading and editing word-processor documents (.docx, and .doc/.odt through conversion) on Linux: extracting text, writing new reports and letters with headings, tables and images, changing existing documents while keeping their styles, tracked changes and comments, and converting to and from PDF, Markdown and HTML. Use it whenever a task mentions a Word document."
license: Written for Tarvelon AI Nokrem; free to use and adapt.
---

# Working with word-processor documents

A .docx file is a ZIP archive of XML parts. The main text lives in
`word/document.xml`, styles in `word/styles.xml`, headers and footers in their own
parts, images under `word/media/`. Most tasks need one of three approaches:

| task | approach |
|---|---|
| read the text, get an overview | `pandoc` to Markdown, or `python-docx` |
| write a new document | `python-docx` (or Markdown + `pandoc` with a reference document) |
| change an existing document | `python-docx`, keeping the document's own styles |
| tracked changes, comments, fields | edit the XML with `lxml` (python-docx has little support) |
| .doc, .odt, .rtf, PDF output | LibreOffice headless conversion |

## Setting up

```sh
command -v pandoc libreoffice soffice; python3 -c "import docx" 2>&1
sudo apt-get install -y pandoc libreoffice-writer-nogui    # when missing
python3 -m venv ~/.venvs/docx && . ~/.venvs/docx/bin/activate && pip install python-docx lxml
```

In a `docker_run` container, `pip install python-docx` first; LibreOffice is not in the
slim images (use `ubuntu:latest` and `apt-get install -y libreoffice-writer-nogui`).

## Reading

The fastest overview keeps headings, lists and tables readable:

```sh
pandoc report.docx -t gfm --wrap=none -o report.md
pandoc report.docx -t gfm --track-changes=all    # shows insertions and deletions
```

With python-docx, walk paragraphs and tables in document order:

```python
from docx import Document
from docx.table import Table
from docx.text.paragraph import Paragraph

doc = Document("report.docx")
for child in doc.element.body.iterchildren():
    if child.tag.endswith("}p"):
        p = Paragraph(child, doc)
        if p.text.strip():
            print(f"[{p.style.name}] {p.text}")
    elif child.tag.endswith("}tbl"):
        for row in Table(child, doc).rows:
            print(" | ".join(cell.text for cell in row.cells))
```

`doc.paragraphs` alone skips everything inside tables, which is often most of a form.
Headers and footers are in `doc.sections[i].header.paragraphs`.

## Creating a document

```python
from docx import Document
from docx.enum.text import WD_ALIGN_PARAGRAPH
from docx.shared import Pt, Cm

doc = Document()
normal = doc.styles["Normal"]
normal.font.name = "Liberation Sans"
normal.font.size = Pt(11)
for section in doc.sections:
    section.left_margin = section.right_margin = Cm(2.5)

doc.add_heading("Project report", level=0)
intro = doc.add_paragraph("This report covers the work done in ")
intro.add_run("May 2024").bold = True
intro.add_run(".")

doc.add_heading("Results", level=1)
doc.add_paragraph("All milestones were met.", style="List Bullet")
doc.add_paragraph("Costs stayed within budget.", style="List Bullet")

rows = [("Milestone", "Status"), ("Design", "done"), ("Build", "done")]
table = doc.add_table(rows=0, cols=2, style="Light Grid Accent 1")
for left, right in rows:
    cells = table.add_row().cells
    cells[0].text, cells[1].text = left, right

doc.add_picture("chart.png", width=Cm(15))
doc.paragraphs[-1].alignment = WD_ALIGN_PARAGRAPH.CENTER
doc.add_page_break()
doc.save("report.docx")
```

Use the built-in styles ("Heading 1", "List Bullet", "Title", table styles) rather
than formatting runs by hand: the document then gets a working navigation pane and
table of contents, and stays consistent. `doc.styles` lists what a document offers.

From Markdown, pandoc writes clean documents, and a reference document carries the
house style (fonts, margins, heading colours):

```sh
pandoc notes.md -o notes.docx --reference-doc=house-style.docx
```

## Editing an existing document

Keep what the author made: open, change, save under a new name.

```python
from docx import Document

doc = Document("contract.docx")
for p in doc.paragraphs:
    if "{{CLIENT}}" in p.text:
        for run in p.runs:
            run.text = run.text.replace("{{CLIENT}}", "Example Ltd")
doc.save("contract-filled.docx")
```

Word splits text into runs wherever formatting, spell-check marks or edit history
change, so a placeholder may be spread over several runs. When the replacement above
misses, check `[r.text for r in p.runs]`; join the runs of that paragraph into the
first one (keeping its formatting) and clear the others before replacing:

```python
def replace_in_paragraph(p, old, new):
    if old not in p.text:
        return False
    full = p.text.replace(old, new)
    for run in p.runs[1:]:
        run.text = ""
    p.runs[0].text = full
    return True
```

Do the same for `table.cell(r, c).paragraphs` and header/footer paragraphs.

Inserting a paragraph after a given one:

```python
from copy import deepcopy
def insert_after(paragraph, text):
    new = deepcopy(paragraph._p)
    paragraph._p.addnext(new)
    from docx.text.paragraph import Paragraph
    para = Paragraph(new, paragraph._parent)
    for run in para.runs[1:]:
        run._r.getparent().remove(run._r)
    para.runs[0].text = text
    return para
```

## Tracked changes and comments

Reviewers often want changes visible. python-docx cannot write tracked changes;
write the XML directly. An insertion is a `w:ins` around a run, a deletion a `w:del`
whose runs use `w:delText`:

```xml
<w:ins w:id="101" w:author="Nokrem" w:date="2024-05-01T10:00:00Z">
  <w:r><w:t>new wording</w:t></w:r>
</w:ins>
<w:del w:id="102" w:author="Nokrem" w:date="2024-05-01T10:00:00Z">
  <w:r><w:delText>old wording</w:delText></w:r>
</w:del>
```

Workflow for XML edits:

```sh
mkdir x && cd x && unzip -q ../in.docx
# edit word/document.xml with Python + lxml (never with sed: runs and namespaces
# make textual edits fragile)
zip -q -X -r ../out.docx .          # from inside x/, so the parts sit at the archive root
```

Ids (`w:id`) must be unique across the document. Comments need three pieces: the
comment in `word/comments.xml`, `w:commentRangeStart`/`w:commentRangeEnd` around the
text and a run with `w:commentReference`; plus the relationship and content type if
the document had no comments before. Check the result opens: `pandoc out.docx -t
plain >/dev/null` and a LibreOffice conversion both fail loudly on broken XML.

To accept all tracked changes of a document, convert it through pandoc
(`--track-changes=accept`) only when losing complex formatting is acceptable;
otherwise remove `w:del` elements and unwrap `w:ins` elements with lxml.

## Converting

```sh
libreoffice --headless --convert-to pdf --outdir out report.docx
libreoffice --headless --convert-to docx --outdir out old.doc     # .doc/.odt/.rtf to .docx
pandoc report.docx -o report.html --extract-media=media
```

LibreOffice refuses to run a second instance for the same user while one is open; a
throw-away profile avoids that: `-env:UserInstallation=file:///tmp/lo-profile`.

## Images of pages (to check the layout)

```sh
libreoffice --headless --convert-to pdf --outdir /tmp/check report.docx
pdftoppm -r 60 -png /tmp/check/report.pdf /tmp/check/page
```

Look at the page images (or their sizes) before telling the user the layout is right.

## Pitfalls

- Never save over the original; write `name-edited.docx` and say so.
- `doc.paragraphs` does not include tables, text boxes, headers, footers or footnotes.
- Fonts: a document created on Linux with "Calibri" shows in Calibri on the user's
  machine only if it has the font; Liberation or Carlito are metric-compatible
  substitutes for rendering here.
- Numbered lists restart or continue according to numbering definitions in
  `word/numbering.xml`; copying a list paragraph copies its numbering id too.
- A .docm file contains macros: do not enable or run them.
- Large tables are slow in python-docx (each cell access walks XML); build the table
  once row by row, and avoid `table.cell()` in tight loops.
- After writing, reopen the file with `Document(path)` or convert it with pandoc to
  prove it is readable, then report the path.
)SKILL";

}  // namespace nokrem::skills
