#pragma once
// The Pose Editor's commands and their update rules: Remove Bone, Delete
// Bone, Copy from Parent, Stretchable, Round Endpoint, Break Link, Test Bones,
// the canvas-side Use Partial IK switch, Go to Bone Editor and Create Multi
// Object. Holds only the document; registered with the command table.
class CQuillfenEditorDoc;

class BoneCommands {
public:
    explicit BoneCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    bool CanRemoveBone() const;
    void OnBoneRemove();
    bool CanDeleteBone() const;
    void OnDeleteBone();
    bool CanCopyFromParent() const;
    void OnBoneCopyFromParent();
    // Enabled state of Stretchable (roundEnd false) or Round Endpoint; the
    // check shows the stretchable flag or the round cap of the selected end.
    bool CanToggleBone(bool roundEnd, bool& checked) const;
    void OnBoneStretchable();
    void OnBoneRoundEndpoint();
    bool CanBreakLink() const;
    void OnBreakLink();
    void OnPosableTestBones();
    bool CanUsePartialIK(bool& checked) const;
    void OnUsePartialIK();
    bool CanEnterBoneEditor() const;
    bool EnterBoneEditor();
    bool CanCreateMultiObject() const;
    void OnCreateMultiObject();

private:
    CQuillfenEditorDoc& doc_;
};
