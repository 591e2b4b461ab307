#pragma once
// The Pose Editor's bone and link commands and the update rules of its
// commands, apart from the document's own Pose Editor operations: Stretchable,
// Round Endpoint, Break Link, the canvas-side Use Partial IK switch, and
// whether Remove Bone, Delete Bone, Copy from Parent and Go to Bone Editor
// act. Holds only the document; registered with the command table.
class CQuillfenEditorDoc;

class BoneCommands {
public:
    explicit BoneCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    bool CanRemoveBone() const;
    bool CanDeleteBone() const;
    bool CanCopyFromParent() const;
    // Enabled state of Stretchable (roundEnd false) or Round Endpoint; the
    // check shows the stretchable flag or the round cap of the selected end.
    bool CanToggleBone(bool roundEnd, bool& checked) const;
    void OnBoneStretchable();
    void OnBoneRoundEndpoint();
    bool CanBreakLink() const;
    void OnBreakLink();
    bool CanUsePartialIK(bool& checked) const;
    void OnUsePartialIK();
    bool CanEnterBoneEditor() const;

private:
    CQuillfenEditorDoc& doc_;
};
