#pragma once
// What the document knows of its background work (DocumentJobs, made on first
// use by DocumentJobs::Of and kept by the document): only that a save may
// still be writing. The jobs use the document's interface; the document never
// theirs.
class DocumentWork {
public:
    virtual ~DocumentWork() = default;
    // Finishes a save still writing (its done runs first).
    virtual void WaitForSave() = 0;
};
